// The types of hostile-records.mjs: records of the service's own forms,
// whatever their texts hold.
import type { Conversation, Friend, GameSummary, Message } from "../../src/api/types";

export function storeGame(i: number, over?: Partial<GameSummary>): GameSummary;
export function friend(i: number, over?: Partial<Friend>): Friend;
export function conversation(i: number, body: string, over?: Partial<Friend>): Conversation;
export function message(i: number, from: string, body: string): Message;

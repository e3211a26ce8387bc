// The one channel through which screens report outcomes: a page-wide queue
// of at most five toasts, each removed by its own timer.
import { useEffect, useState } from "react";
import { CircleCheck, Info, TriangleAlert } from "lucide-react";
import { composites } from "./compositing";
import { TEXT_LIMITS, clip } from "../format/service-text";

export type ToastKind = "info" | "success" | "error";

export interface ToastRecord {
  id: number;
  kind: ToastKind;
  title: string;
  body?: string;
}

// The longest text a toast shows under its title.
const TOAST_BODY_LIMIT = 1_000;

type Subscriber = (queue: readonly ToastRecord[]) => void;

let queue: readonly ToastRecord[] = [];
let nextId = 1;
const subscribers = new Set<Subscriber>();

function publish(next: readonly ToastRecord[]) {
  queue = next;
  for (const subscriber of subscribers) subscriber(queue);
}

export function toast(title: string, body?: string, kind: ToastKind = "info", duration = 5000): void {
  // Titles and texts often carry the service's names and messages.
  const record: ToastRecord = {
    id: nextId++,
    kind,
    title: clip(title, TEXT_LIMITS.line),
    body: body === undefined ? undefined : clip(body, TOAST_BODY_LIMIT),
  };
  publish([...queue.slice(-4), record]);
  setTimeout(() => {
    if (queue.some((t) => t.id === record.id)) publish(queue.filter((t) => t.id !== record.id));
  }, duration);
}

toast.success = (title: string, body?: string) => toast(title, body, "success", 5000);
toast.error = (title: string, body?: string) => toast(title, body, "error", 7000);

export function errorText(failure: unknown): string {
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    return String((failure as { message: unknown }).message);
  }
  return String(failure);
}

function ToastIcon({ kind }: { kind: ToastKind }) {
  if (kind === "error") return <TriangleAlert size={18} color="var(--red)" />;
  if (kind === "success") return <CircleCheck size={18} color="var(--green)" />;
  return <Info size={18} color="var(--cyan)" />;
}

export function Toasts() {
  const [shown, setShown] = useState(queue);
  // Where the engine paints without compositing, what lies beneath would
  // read through their translucent surface: they get a solid one.
  const [opaque] = useState(() => !composites());
  useEffect(() => {
    const subscriber: Subscriber = (next) => setShown(next);
    subscribers.add(subscriber);
    setShown(queue);
    return () => {
      subscribers.delete(subscriber);
    };
  }, []);
  return (
    <div className={opaque ? "toasts opaque" : "toasts"} aria-live="polite">
      {shown.map((t) => (
        <div key={t.id} className={"toast " + t.kind}>
          <div className="icon">
            <ToastIcon kind={t.kind} />
          </div>
          <div className="col gap-xs">
            <b>{t.title}</b>
            {t.body !== undefined && t.body !== "" && <div className="small muted">{t.body}</div>}
          </div>
        </div>
      ))}
    </div>
  );
}

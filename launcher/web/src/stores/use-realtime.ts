// The live channel of the signed-in shell; its messages come with the
// friends and messages screens.
export function useRealtime() {}

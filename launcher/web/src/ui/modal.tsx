import { useEffect, useId, useRef, useState, type ReactNode, type RefObject } from "react";
import { X } from "lucide-react";
import { Button } from "./button";

// The keyboard works in the dialog while it is open: the focus moves into it
// (unless a field in it has already taken it) and goes back to what had it
// before once the dialog closes, unless something else has taken it since.
// The focus is not held inside: Tab may leave the dialog.
function useFocusInside(dialog: RefObject<HTMLDivElement | null>, opener: Element | null) {
  useEffect(() => {
    const element = dialog.current;
    if (element && !element.contains(document.activeElement)) element.focus({ preventScroll: true });
    return () => {
      const now = document.activeElement;
      const lost = now === null || now === document.body || (element?.contains(now) ?? false);
      if (lost && opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [dialog, opener]);
}

export function Modal({
  title,
  onClose,
  children,
  wide,
  footer,
}: {
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  wide?: boolean;
  footer?: ReactNode;
}) {
  const headingId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  // What had the focus when the dialog opened, before a field in it took it.
  const [opener] = useState(() => document.activeElement);
  useFocusInside(dialog, opener);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        // Only a press on the backdrop itself; a drag out of the dialog keeps it.
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        className={wide ? "modal wide" : "modal"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        tabIndex={-1}
      >
        <div className="modal-head">
          <h2 id={headingId}>{title}</h2>
          <Button variant="ghost" icon={<X size={18} />} aria-label="Закрыть" onClick={onClose} />
        </div>
        {children}
        {footer !== undefined && footer !== null && (
          <div className="row modal-foot">
            {footer}
          </div>
        )}
      </div>
    </div>
  );
}

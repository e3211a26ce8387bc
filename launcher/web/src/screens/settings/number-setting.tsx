// A number field over a stored setting. Saves take a moment (the host writes
// the settings file on each one), so while the field has the focus it shows
// the text being typed, never the stored value that lags behind it; each
// change saves what the text parses to. The stored value shows again when the
// field loses the focus, or when the latest save is refused.
import { useRef, useState, type InputHTMLAttributes } from "react";
import { Input } from "../../ui/kit";

type NumberSettingProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "value" | "onChange"> & {
  // The stored value as the field shows it.
  stored: string;
  // Saves the value of the typed text; settles as the save does.
  save: (text: string) => Promise<unknown>;
};

export function NumberSetting({ stored, save, onBlur, ...rest }: NumberSettingProps) {
  const [typed, setTyped] = useState<string | null>(null);
  const latest = useRef(0);
  return (
    <Input
      {...rest}
      type="number"
      value={typed ?? stored}
      onChange={(event) => {
        const text = event.target.value;
        setTyped(text);
        // Not a number yet ("-", "1e"): the browser reports it as empty,
        // which would save the empty field's value.
        if (event.target.validity.badInput) return;
        const change = ++latest.current;
        save(text).catch(() => {
          if (change === latest.current) setTyped(null);
        });
      }}
      onBlur={(event) => {
        setTyped(null);
        onBlur?.(event);
      }}
    />
  );
}

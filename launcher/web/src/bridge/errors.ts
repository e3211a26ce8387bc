// Failures of the install and game commands, tagged by "kind".

export type LauncherError =
  | { kind: "cancelled" }
  | { kind: "no_space"; needed: number; available: number }
  | { kind: "link_expired" }
  | { kind: "signature"; message: string }
  | { kind: "files_changed"; files: string[] }
  | { kind: "already_running" }
  | { kind: "not_installed" }
  | { kind: "other"; message: string };

export function isLauncherError(value: unknown): value is LauncherError {
  return typeof value === "object" && value !== null && "kind" in value;
}

// A reply that is not of its command's form fails the call as the host's
// own failures do.
export function malformedReply(command: string): LauncherError {
  return { kind: "other", message: "Неверный ответ приложения на команду " + command };
}

const GIB = 1_073_741_824;

function gib(bytes: number): string {
  return (bytes / GIB).toFixed(1);
}

export function launcherErrorText(error: LauncherError): string | undefined {
  switch (error.kind) {
    case "cancelled":
      return "Установка отменена";
    case "no_space":
      return "Недостаточно места: нужно " + gib(error.needed) + " ГБ, свободно " + gib(error.available) + " ГБ";
    case "link_expired":
      return "Ссылка на файлы устарела, попробуйте ещё раз";
    case "signature":
      return "Подпись сборки не прошла проверку: " + error.message;
    case "files_changed":
      return "Файлы игры изменены или повреждены \u2014 нужна проверка";
    case "already_running":
      return "Игра уже запущена";
    case "not_installed":
      return "Игра не установлена";
    case "other":
      return error.message;
    default:
      return undefined;
  }
}

// Russian sentences for failures whose reason comes from the host or the
// system in English: what happened and what the user can do. The original
// text follows as a detail, so that support can still read it.

export interface FailureText {
  sentence: string;
  // The host's or the system's own text; null when there is none.
  detail: string | null;
}

type Rule = readonly [RegExp, string];

function explain(rules: readonly Rule[], fallback: string, detail: string | null | undefined): FailureText {
  const text = (detail ?? "").trim();
  const rule = rules.find(([pattern]) => pattern.test(text));
  return { sentence: rule ? rule[1] : fallback, detail: text === "" ? null : text };
}

// One line for a toast's body: the sentence, then the detail.
export function toastBody(failure: FailureText): string {
  return failure.detail === null ? failure.sentence : failure.sentence + " Подробности: " + failure.detail;
}

const UPDATE_RULES: readonly Rule[] = [
  [
    /signature|signed with|trusted comment|public key|prehashed/i,
    "Обновление не прошло проверку подписи, и лаунчер не стал его устанавливать. Скачайте новую версию с сайта Quarvel.",
  ],
  [
    /no update to install/i,
    "Сведения об обновлении устарели. Перезапустите лаунчер, чтобы он проверил обновления заново.",
  ],
  [
    /cannot write|cannot read|no space|permission denied|read-only/i,
    "Не удалось сохранить обновление на диск. Проверьте свободное место и права на папку лаунчера и попробуйте ещё раз.",
  ],
  [
    /http|resolve|connect|timed? ?out|network|ssl|tls|certificate|unavailable|length/i,
    "Не удалось скачать обновление. Проверьте подключение к интернету и нажмите «Обновить и перезапустить» ещё раз.",
  ],
];

// A failed download, installation or restart of the launcher's own update.
export function updateFailure(detail: string | null | undefined): FailureText {
  return explain(
    UPDATE_RULES,
    "Обновление не установлено. Попробуйте ещё раз или скачайте новую версию с сайта Quarvel.",
    detail,
  );
}

// The system's password store refused because it is locked, or could not
// be reached at all.
const KEYRING_LOCKED = /keyring is locked|collection is locked|\blocked\b/i;
const KEYRING_UNREACHABLE = /secure storage|secret service|keyring|d-?bus|not utf-8/i;

const START_RULES: readonly Rule[] = [
  [
    KEYRING_LOCKED,
    "Системное хранилище паролей заблокировано, поэтому лаунчер не может прочитать сохранённый вход. Разблокируйте его и нажмите «Повторить».",
  ],
  [
    KEYRING_UNREACHABLE,
    "Лаунчер не смог обратиться к системному хранилищу паролей. Убедитесь, что оно запущено, и нажмите «Повторить».",
  ],
];

// Why the start-up could not read the settings, the device identifier or
// the stored sign-in.
export function startFailure(detail: string | null | undefined): FailureText {
  return explain(
    START_RULES,
    "Лаунчер не смог прочитать свои настройки или сохранённый вход. Нажмите «Повторить»; если не поможет, перезапустите лаунчер.",
    detail,
  );
}

// A sign-out goes ahead in the launcher whatever the keyring answers; the
// next start finds the stored sign-in again, tries it at the service and
// deletes it once the service refuses it.
const SIGN_OUT_RULES: readonly Rule[] = [
  [
    KEYRING_LOCKED,
    "Вы вышли из аккаунта, но системное хранилище паролей заблокировано, и сохранённый вход остался в нём. Разблокируйте хранилище и перезапустите лаунчер, чтобы он удалил этот вход.",
  ],
  [
    KEYRING_UNREACHABLE,
    "Вы вышли из аккаунта, но лаунчер не смог обратиться к системному хранилищу паролей, и сохранённый вход остался в нём. Убедитесь, что хранилище запущено, и перезапустите лаунчер, чтобы он удалил этот вход.",
  ],
];

// A sign-out whose stored sign-in could not be deleted.
export function signOutFailure(detail: string | null | undefined): FailureText {
  return explain(
    SIGN_OUT_RULES,
    "Вы вышли из аккаунта, но лаунчер не смог удалить сохранённый вход из системного хранилища паролей. Перезапустите лаунчер, чтобы он попробовал ещё раз.",
    detail,
  );
}

const OPEN_FOLDER_RULES: readonly Rule[] = [
  [
    /no such file|not found|does not exist|os error 2\)|не найден/i,
    "Папка игры не найдена: возможно, её удалили или переместили. Проверьте файлы игры или установите её заново.",
  ],
  [
    /permission denied|not permitted|access/i,
    "Нет доступа к папке игры. Проверьте права на папку библиотеки.",
  ],
  [
    /no application|not supported|handler/i,
    "В системе нет программы для просмотра папок. Откройте папку игры в файловом менеджере.",
  ],
];

// A failed "open the game's folder".
export function openFolderFailure(detail: string | null | undefined): FailureText {
  return explain(
    OPEN_FOLDER_RULES,
    "Система не смогла открыть папку игры. Попробуйте ещё раз или откройте её в файловом менеджере.",
    detail,
  );
}

import { describe, expect, it } from "vitest";
import { openFolderFailure, signOutFailure, startFailure, toastBody, updateFailure, type FailureText } from "./failure-text";

const LOCKED =
  "Системное хранилище паролей заблокировано, поэтому лаунчер не может прочитать сохранённый вход. Разблокируйте его и нажмите «Повторить».";
const NO_STORE =
  "Лаунчер не смог обратиться к системному хранилищу паролей. Убедитесь, что оно запущено, и нажмите «Повторить».";
const START_OTHER =
  "Лаунчер не смог прочитать свои настройки или сохранённый вход. Нажмите «Повторить»; если не поможет, перезапустите лаунчер.";
const OUT_LOCKED =
  "Вы вышли из аккаунта, но системное хранилище паролей заблокировано, и сохранённый вход остался в нём. Разблокируйте хранилище и перезапустите лаунчер, чтобы он удалил этот вход.";
const OUT_NO_STORE =
  "Вы вышли из аккаунта, но лаунчер не смог обратиться к системному хранилищу паролей, и сохранённый вход остался в нём. Убедитесь, что хранилище запущено, и перезапустите лаунчер, чтобы он удалил этот вход.";
const OUT_OTHER =
  "Вы вышли из аккаунта, но лаунчер не смог удалить сохранённый вход из системного хранилища паролей. Перезапустите лаунчер, чтобы он попробовал ещё раз.";
const SIGNATURE =
  "Обновление не прошло проверку подписи, и лаунчер не стал его устанавливать. Скачайте новую версию с сайта Quarvel.";
const DOWNLOAD =
  "Не удалось скачать обновление. Проверьте подключение к интернету и нажмите «Обновить и перезапустить» ещё раз.";
const DISK =
  "Не удалось сохранить обновление на диск. Проверьте свободное место и права на папку лаунчера и попробуйте ещё раз.";
const STALE = "Сведения об обновлении устарели. Перезапустите лаунчер, чтобы он проверил обновления заново.";
const UPDATE_OTHER = "Обновление не установлено. Попробуйте ещё раз или скачайте новую версию с сайта Quarvel.";
const NOT_FOUND =
  "Папка игры не найдена: возможно, её удалили или переместили. Проверьте файлы игры или установите её заново.";
const DENIED = "Нет доступа к папке игры. Проверьте права на папку библиотеки.";
const NO_APP = "В системе нет программы для просмотра папок. Откройте папку игры в файловом менеджере.";
const FOLDER_OTHER = "Система не смогла открыть папку игры. Попробуйте ещё раз или откройте её в файловом менеджере.";

// Every sentence is Russian and the host's text is kept whole as the detail.
function expectExplained(failure: FailureText, sentence: string, detail: string | null) {
  expect(failure).toEqual({ sentence, detail });
}

describe("startFailure", () => {
  it.each([
    ["Couldn't access platform secure storage: the default keyring is locked", LOCKED],
    ["Couldn't access platform secure storage: Cannot autolaunch D-Bus without X11 $DISPLAY", NO_STORE],
    ["Platform secure storage failure: Object does not exist at path “/org/freedesktop/secrets/collection/login”", NO_STORE],
    ["Data is not UTF-8 encoded", NO_STORE],
    ["settings.json: Permission denied", START_OTHER],
    ["Неверный ответ приложения на команду get_settings", START_OTHER],
  ])("%s", (detail, sentence) => {
    expectExplained(startFailure(detail), sentence, detail);
  });
});

describe("signOutFailure", () => {
  it.each([
    ["Couldn't access platform secure storage: the default keyring is locked", OUT_LOCKED],
    ["Couldn't access platform secure storage: Cannot autolaunch D-Bus without X11 $DISPLAY", OUT_NO_STORE],
    ["Platform secure storage failure: No such secret collection at path: /org/freedesktop/secrets/collection/login", OUT_NO_STORE],
    ["Связка ключей заблокирована", OUT_OTHER],
  ])("%s", (detail, sentence) => {
    expectExplained(signOutFailure(detail), sentence, detail);
  });
});

describe("updateFailure", () => {
  it.each([
    ["update signed with another key", SIGNATURE],
    ["update signature does not match", SIGNATURE],
    ["malformed update signature", SIGNATURE],
    ["update trusted comment does not match", SIGNATURE],
    ["Could not resolve host: updates.quarvel.example", DOWNLOAD],
    ["update check failed with HTTP status 503", DOWNLOAD],
    ["the announced length is over the limit of 268435456 bytes", DOWNLOAD],
    ["cannot write the update: No space left on device", DISK],
    ["no update to install: check for one first", STALE],
    ["something else went wrong", UPDATE_OTHER],
  ])("%s", (detail, sentence) => {
    expectExplained(updateFailure(detail), sentence, detail);
  });
});

describe("openFolderFailure", () => {
  it.each([
    ["No such file or directory (os error 2)", NOT_FOUND],
    ["Permission denied (os error 13)", DENIED],
    ["no application can open /home/u/Games/orbit", NO_APP],
    ["No application is registered as handling this file", NO_APP],
    ["bad slug", FOLDER_OTHER],
  ])("%s", (detail, sentence) => {
    expectExplained(openFolderFailure(detail), sentence, detail);
  });
});

describe("toastBody", () => {
  it("puts the host's text after the sentence, never alone", () => {
    expect(toastBody(updateFailure("update signed with another key"))).toBe(
      SIGNATURE + " Подробности: update signed with another key",
    );
  });

  it.each([undefined, null, "", "  "])("shows the sentence alone when there is no detail (%j)", (detail) => {
    expect(openFolderFailure(detail)).toEqual({ sentence: FOLDER_OTHER, detail: null });
    expect(toastBody(openFolderFailure(detail))).toBe(FOLDER_OTHER);
  });
});

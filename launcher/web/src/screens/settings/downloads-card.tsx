// Where games go and how they download.
import { useMutation } from "@tanstack/react-query";
import { Folder } from "lucide-react";
import { inApp, shellCommands } from "../../bridge/bridge";
import type { LauncherSettings } from "../../stores/host";
import { useGamesStore } from "../../stores/games";
import { Button, Field, Input, toast } from "../../ui/kit";
import { NumberSetting } from "./number-setting";
import { saveSettings, useSaveSettings } from "./save-queue";
import { concurrencyFromField, libraryFolder, speedFromField } from "./settings-values";

// A cancelled or failing dialog, and a refused save, change nothing and
// report nothing; games already installed stay where they are. Answers
// whether the folder changed.
async function chooseLibraryFolder(): Promise<boolean> {
  try {
    const picked = await shellCommands.pickFolder("Папка для игр");
    if (typeof picked !== "string") return false;
    await saveSettings({ library_dir: picked });
  } catch {
    return false;
  }
  await useGamesStore
    .getState()
    .refreshInstalled()
    .catch(() => {});
  return true;
}

export function DownloadsCard({ settings }: { settings: LauncherSettings }) {
  const { mutate: chooseFolder } = useMutation({
    mutationFn: chooseLibraryFolder,
    onSuccess: (changed) => {
      if (changed) toast.success("Папка изменена", "Новые игры будут устанавливаться сюда");
    },
  });
  const { mutateAsync: save } = useSaveSettings();
  return (
    <section className="card col">
      <h3>Загрузки</h3>
      <Field label="Папка библиотеки" hint="Уже установленные игры останутся на старом месте">
        <div className="row">
          <Input className="grow" readOnly value={libraryFolder(settings)} />
          <Button icon={<Folder size={16} />} disabled={!inApp} onClick={() => chooseFolder()}>
            Изменить
          </Button>
        </div>
      </Field>
      <div className="number-settings">
        <Field label="Потоков загрузки" hint="От 1 до 16">
          <NumberSetting
            min={1}
            max={16}
            stored={String(settings.concurrency)}
            save={(text) => save({ concurrency: concurrencyFromField(text) })}
          />
        </Field>
        <Field label="Ограничение скорости, МБ/с" hint="Пусто — без ограничения">
          <NumberSetting
            min={0}
            step={0.5}
            stored={String(settings.max_mbps ?? "")}
            save={(text) => save({ max_mbps: speedFromField(text) })}
          />
        </Field>
      </div>
    </section>
  );
}

// The question before a game's files are removed from the computer.
import { Trash2 } from "lucide-react";
import { Button, Modal, ServiceText } from "../../ui/kit";

export function UninstallDialog({ title, onCancel, onConfirm }: { title: string; onCancel: () => void; onConfirm: () => void }) {
  return (
    <Modal
      title="Удалить игру?"
      onClose={onCancel}
      footer={
        <>
          <Button onClick={onCancel}>Отмена</Button>
          <Button variant="danger" icon={<Trash2 size={16} />} onClick={onConfirm}>
            Удалить
          </Button>
        </>
      }
    >
      <p className="muted">
        Файлы «<ServiceText text={title} />» будут удалены с компьютера. Игра останется в библиотеке, облачные
        сохранения и достижения не пострадают.
      </p>
    </Modal>
  );
}

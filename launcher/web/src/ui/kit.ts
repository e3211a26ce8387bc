// The UI kit in one import.
export { Avatar, initials, type AvatarProps } from "./avatar";
export { Button, IconButton, buttonClass, type ButtonProps, type ButtonVariant } from "./button";
export { EmptyState, LoadingState, ProgressBar, Spinner, progressPercent } from "./feedback";
export { Field, Input, Select, TextArea, Toggle } from "./field";
export { GameTile } from "./game-tile";
export { Markdown, linkTarget } from "./markdown";
export { Modal } from "./modal";
export { onPressKeys } from "./press-keys";
export { ServiceText } from "./service-text";
export { Tabs, type TabItem } from "./tabs";
export { Toasts, errorText, toast, type ToastKind, type ToastRecord } from "./toasts";
export { WindowedGrid, WindowedList, tileHeight } from "./windowed";
export { shownCount, useInSteps } from "./in-steps";

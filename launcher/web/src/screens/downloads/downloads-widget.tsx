// The sidebar's downloads widget; shows nothing until the games screens arrive.
export function DownloadsWidget() {
  return null;
}

// Values taken from the page address that end up as one segment of a
// request path. The catalogue percent-encodes every segment, but the address
// parser still reads "." and ".." (also as "%2E") as steps up the path, so
// such a value would send the request elsewhere: it names nothing.
export function routeId(value: string | undefined): string | undefined {
  if (value === undefined || value === "" || value === "." || value === "..") return undefined;
  return value;
}

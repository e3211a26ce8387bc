// Service Markdown as CommonMark without extensions. Raw HTML shows as
// literal text; addresses outside http(s), irc(s), mailto and xmpp are
// emptied. Links never take the web view away from the front end: web and
// mail links open in the system browser, "#/" links stay in the app, and
// every other link is left as plain text.
import type { AnchorHTMLAttributes, MouseEvent } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import { openExternal } from "../bridge/bridge";
import { TEXT_LIMITS, clip } from "../format/service-text";

export type LinkTarget = "external" | "app" | "none";

export function linkTarget(href: string | undefined): LinkTarget {
  if (!href) return "none";
  if (href.startsWith("#/")) return "app";
  if (/^(https?|mailto):/i.test(href)) return "external";
  return "none";
}

function Link({ href, children, node: _node, ...rest }: AnchorHTMLAttributes<HTMLAnchorElement> & { node?: unknown }) {
  const target = linkTarget(href);
  if (target === "none") return <a {...rest}>{children}</a>;
  if (target === "app") {
    return (
      <a {...rest} href={href}>
        {children}
      </a>
    );
  }
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    void openExternal(href!).catch(() => {});
  };
  // Only the middle button: a right click's auxclick is the context menu's.
  const openMiddle = (event: MouseEvent<HTMLAnchorElement>) => {
    if (event.button === 1) open(event);
  };
  return (
    <a {...rest} href={href} onClick={open} onAuxClick={openMiddle}>
      {children}
    </a>
  );
}

const components: Components = { a: Link };

export function Markdown({ children }: { children?: string | null }) {
  return (
    <div className="markdown">
      <ReactMarkdown components={components}>{clip(children, TEXT_LIMITS.markdown)}</ReactMarkdown>
    </div>
  );
}

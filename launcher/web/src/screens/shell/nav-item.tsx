import type { ReactNode } from "react";
import { NavLink } from "react-router";
import { counterText } from "./counters";

interface NavItemProps {
  to: string;
  icon: ReactNode;
  label: string;
  count?: number;
}

// A sidebar link; the store's item is active on "/" alone, every other one
// also on the paths below its own.
export function NavItem({ to, icon, label, count }: NavItemProps) {
  const counter = counterText(count);
  return (
    <NavLink to={to} end={to === "/"} className={({ isActive }) => (isActive ? "nav-item active" : "nav-item")}>
      {icon}
      <span>{label}</span>
      {counter !== null && <span className="count">{counter}</span>}
    </NavLink>
  );
}

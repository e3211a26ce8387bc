// The signed-in user's own page: public profile, password and sessions,
// and the download link to share. Only the chosen tab exists, so switching
// discards the other tabs' unsaved input.
import { useState } from "react";
import { Tabs } from "../../ui/kit";
import { InviteTab } from "./invite-tab";
import { ProfileTab } from "./profile-tab";
import { SecurityTab } from "./security-tab";

type Tab = "profile" | "security" | "invite";

const TABS: { value: Tab; label: string }[] = [
  { value: "profile", label: "Профиль" },
  { value: "security", label: "Безопасность" },
  { value: "invite", label: "Пригласить друзей" },
];

export function AccountPage() {
  const [tab, setTab] = useState<Tab>("profile");
  return (
    <div className="page account-page">
      <div className="row between page-head">
        <h1>Аккаунт</h1>
        <Tabs value={tab} onChange={setTab} items={TABS} />
      </div>
      {tab === "profile" && <ProfileTab />}
      {tab === "security" && <SecurityTab />}
      {tab === "invite" && <InviteTab />}
    </div>
  );
}

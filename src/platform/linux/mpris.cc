/*
 * Finds MPRIS media players on the session bus and sends transport commands to one of them. Every
 * public method hops onto the bus thread through bus_.Invoke. There, Refresh re-subscribes when
 * needed, lists the bus names, keeps those with the MPRIS prefix, resolves each one's unique owner
 * once, reads PlaybackStatus afresh and replaces players_ whole. Between calls, the two static
 * signal handlers keep players_ current: NameOwnerChanged adds or drops players, and
 * PropertiesChanged updates their status. Status changes go through SetStatus, which stamps a
 * player from the plays_ counter whenever it turns to Playing; Send picks its target from those
 * stamps.
 */
#include "platform/linux/mpris.h"

#include <string_view>

namespace emberslate::platform::linux_desktop {

// Send wraps bus failures around this sentinel, so base::Is still matches when the message carries
// the cause.
const base::Error kNoMediaPlayer = base::Error::Sentinel("no media player is running");

namespace {

constexpr const char* kNamePrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
constexpr const char* kMprisPlayer = "org.mpris.MediaPlayer2.Player";

// The trailing dot in the prefix keeps the bare "org.mpris.MediaPlayer2" name from counting as a
// player.
bool IsPlayerName(std::string_view name) { return name.starts_with(kNamePrefix); }

// Maps a command to its MPRIS Player method; a value outside the enum falls through to PlayPause.
const char* MethodOf(MediaCommand command) {
  switch (command) {
    case MediaCommand::kPlayPause:
      return "PlayPause";
    case MediaCommand::kNext:
      return "Next";
    case MediaCommand::kPrevious:
      return "Previous";
    case MediaCommand::kStop:
      return "Stop";
  }
  return "PlayPause";
}

}  // namespace

MediaPlayers::MediaPlayers(BusThread& bus) : bus_(bus) {
  // Subscribing now lets "played last" be learnt before the first command; a session bus that is
  // not there yet is tried again then.
  bus_.Invoke([this] { (void)Subscribe(); });
}

// The handlers were given `this` as user data, so both subscriptions are removed on the bus
// thread, where they were made, before the object goes. The reference taken in Subscribe is
// dropped with them.
MediaPlayers::~MediaPlayers() {
  bus_.Invoke([this] {
    if (subscribed_on_ == nullptr) return;
    g_dbus_connection_signal_unsubscribe(subscribed_on_, name_subscription_);
    g_dbus_connection_signal_unsubscribe(subscribed_on_, properties_subscription_);
    g_object_unref(subscribed_on_);
    subscribed_on_ = nullptr;
  });
}

// Idempotent per connection: the same connection pointer returns at once, and a new one moves both
// subscriptions to it. Fails only when the session bus cannot be opened, and then leaves any
// earlier subscription in place.
base::Result<void> MediaPlayers::Subscribe() {
  auto connection = bus_.Connection(Bus::kSession);
  if (!connection) return base::Fail(connection.error());
  if (*connection == subscribed_on_) return {};
  if (subscribed_on_ != nullptr) {
    // The bus was opened afresh: what was learnt on the old one no longer holds.
    g_dbus_connection_signal_unsubscribe(subscribed_on_, name_subscription_);
    g_dbus_connection_signal_unsubscribe(subscribed_on_, properties_subscription_);
    g_object_unref(subscribed_on_);
    players_.clear();
  }
  // Held, so that the pointer stays a valid identity for as long as it is compared above.
  subscribed_on_ = G_DBUS_CONNECTION(g_object_ref(*connection));
  // Matching arg0 on the MPRIS namespace delivers NameOwnerChanged only for MPRIS names. No free
  // function is passed, since the subscription does not own `this`.
  name_subscription_ = g_dbus_connection_signal_subscribe(
      subscribed_on_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", "org.mpris.MediaPlayer2", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
      OnNameOwnerChanged, this, nullptr);
  // Any sender, but only PropertiesChanged on the MPRIS object path whose first argument names the
  // Player interface.
  properties_subscription_ = g_dbus_connection_signal_subscribe(
      subscribed_on_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kMprisPath,
      kMprisPlayer, G_DBUS_SIGNAL_FLAGS_NONE, OnPropertiesChanged, this, nullptr);
  return {};
}

// The only place plays_ advances, and only on a change into Playing. From plays_ 0, alpha turning
// Playing gets played 1 and beta then gets 2; a second Playing report for alpha leaves its 1.
void MediaPlayers::SetStatus(Player& player, std::string status) {
  if (status == "Playing" && player.status != "Playing") player.played = ++plays_;
  player.status = std::move(status);
}

// Rebuilds players_ from what is on the bus now: names no longer listed drop out, while a known
// player keeps its owner and played stamp.
base::Result<void> MediaPlayers::Refresh() {
  if (auto subscribed = Subscribe(); !subscribed) return subscribed;
  auto names = bus_.ListNames(Bus::kSession);
  if (!names) return base::Fail(names.error());
  std::map<std::string, Player> seen;
  for (const std::string& name : *names) {
    if (!IsPlayerName(name)) continue;
    Player player;
    if (auto known = players_.find(name); known != players_.end()) player = known->second;
    // The unique owner is fetched once per player, because signals name their sender only by it;
    // NameOwnerChanged already fills it for players that start later.
    if (player.owner.empty()) {
      auto owner = bus_.Call({.bus = Bus::kSession,
                              .destination = "org.freedesktop.DBus",
                              .path = "/org/freedesktop/DBus",
                              .interface = "org.freedesktop.DBus",
                              .method = "GetNameOwner",
                              .args = g_variant_new("(s)", name.c_str()),
                              .reply_type = G_VARIANT_TYPE("(s)")});
      // A player that left between the two questions is simply not running.
      if (!owner) continue;
      const gchar* unique = nullptr;
      // &s borrows the string from the reply, so it is copied into player.owner before the reply
      // is freed.
      g_variant_get(owner->get(), "(&s)", &unique);
      player.owner = unique;
    }
    // A failed read or a non-string value keeps the last status seen, which is empty for a new
    // player.
    auto status = bus_.GetProperty(Bus::kSession, name, kMprisPath, kMprisPlayer, "PlaybackStatus");
    if (status && g_variant_is_of_type(status->get(), G_VARIANT_TYPE_STRING)) {
      SetStatus(player, g_variant_get_string(status->get(), nullptr));
    }
    seen.emplace(name, std::move(player));
  }
  players_ = std::move(seen);
  return {};
}

// Refresh and the choice run in one bus-thread task, so no signal handler changes players_ between
// them. A refresh failure becomes kNoMediaPlayer with the cause in parentheses: "no media player
// is running (cause)".
base::Result<std::string> MediaPlayers::Send(MediaCommand command) {
  return bus_.Invoke([&]() -> base::Result<std::string> {
    if (auto refreshed = Refresh(); !refreshed) {
      return base::Fail(base::Wrapf(kNoMediaPlayer, "{} ({})", kNoMediaPlayer.message(),
                                    refreshed.error().message()));
    }
    if (players_.empty()) return base::Fail(kNoMediaPlayer);
    // The playing player that started last, else the one that played last, else the first by
    // name (the map's order, so the choice does not wander between commands).
    auto chosen = players_.begin();
    // Playing beats not playing. Between two of the same kind, the higher played stamp wins, and
    // the strict > keeps the earlier name on a tie. With alpha Paused (played 1) and beta Paused
    // (played 2), beta is chosen; with both at 0, alpha is.
    for (auto it = players_.begin(); it != players_.end(); ++it) {
      const bool playing = it->second.status == "Playing";
      const bool chosen_playing = chosen->second.status == "Playing";
      if (playing != chosen_playing) {
        if (playing) chosen = it;
      } else if (it->second.played > chosen->second.played) {
        chosen = it;
      }
    }
    const std::string& name = chosen->first;
    auto sent = bus_.Call({.bus = Bus::kSession,
                           .destination = name,
                           .path = kMprisPath,
                           .interface = kMprisPlayer,
                           .method = MethodOf(command)});
    // The player's own error stays the wrapped cause, with its message repeated after the prefix.
    if (!sent) {
      return base::Fail(base::Wrapf(sent.error(), "the media player refused the command: {}",
                                    sent.error().message()));
    }
    return name;
  });
}

// The list follows the map's order, sorted by bus name.
base::Result<std::vector<PlayerInfo>> MediaPlayers::Players() {
  return bus_.Invoke([&]() -> base::Result<std::vector<PlayerInfo>> {
    if (auto refreshed = Refresh(); !refreshed) return base::Fail(refreshed.error());
    std::vector<PlayerInfo> players;
    for (const auto& [name, player] : players_) players.push_back({name, player.status});
    return players;
  });
}

// The signal carries (name, old owner, new owner). An empty new owner means the name was released,
// so the player is forgotten at once rather than at the next refresh.
void MediaPlayers::OnNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar*, GVariant* parameters, gpointer self) {
  auto* players = static_cast<MediaPlayers*>(self);
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  // Namespace matching also lets the bare MPRIS name through, which the prefix check turns away.
  if (!IsPlayerName(name)) return;
  if (*new_owner == '\0') {
    players->players_.erase(name);
  } else {
    // A new owner is a new player: what the old one did says nothing about it.
    players->players_[name] = Player{.owner = new_owner};
  }
}

void MediaPlayers::OnPropertiesChanged(GDBusConnection*, const gchar* sender, const gchar*,
                                       const gchar*, const gchar*, GVariant* parameters,
                                       gpointer self) {
  auto* players = static_cast<MediaPlayers*>(self);
  GVariant* changed = nullptr;
  // The @a{sv} value comes back with its own reference, which VariantPtr takes over so that every
  // return frees it. The interface name and the invalidated list are skipped with nullptr.
  g_variant_get(parameters, "(&s@a{sv}@as)", nullptr, &changed, nullptr);
  VariantPtr owned(changed);
  const gchar* status = nullptr;
  // Changes that do not carry PlaybackStatus, such as metadata, are ignored.
  if (!g_variant_lookup(changed, "PlaybackStatus", "&s", &status)) return;
  // Signals name the sender by its unique name; a player not met yet is learnt at the next
  // refresh.
  for (auto& [name, player] : players->players_) {
    if (player.owner == sender) players->SetStatus(player, status);
  }
}

}  // namespace emberslate::platform::linux_desktop

// The desktop's media players, reached over MPRIS on the session bus (every player that owns an
// org.mpris.MediaPlayer2.* name). A command goes to the player that is playing; when none is, to
// the one that played last; when none was ever seen playing, to the first running player by name,
// so the choice is stable. What "played last" means is learnt on the bus thread from the players'
// PropertiesChanged signals and from names coming and going, and each command first reads every
// player's PlaybackStatus afresh, so a player that does not announce its changes is still judged
// by its present state.
//
// Every public method may be called from any thread; the work runs on the bus thread. Destroy a
// MediaPlayers before its BusThread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/linux/bus_thread.h"

namespace emberslate::platform::linux_desktop {

// No media player is running (or none can be reached): the caller may fall back to the keyboard's
// media keys.
extern const base::Error kNoMediaPlayer;

enum class MediaCommand { kPlayPause, kNext, kPrevious, kStop };

struct PlayerInfo {
  std::string name;    // the bus name, "org.mpris.MediaPlayer2.vlc"
  std::string status;  // "Playing", "Paused", "Stopped", or "" when the player does not say
};

class MediaPlayers {
 public:
  explicit MediaPlayers(BusThread& bus);
  ~MediaPlayers();
  MediaPlayers(const MediaPlayers&) = delete;
  MediaPlayers& operator=(const MediaPlayers&) = delete;

  // Sends `command` to the chosen player and gives that player's bus name. Fails with
  // kNoMediaPlayer when no player runs or the session bus cannot be reached, and with the player's
  // own error when it refuses the command.
  base::Result<std::string> Send(MediaCommand command);

  // The running players, sorted by name, with their present status (read afresh); or why the
  // session bus cannot be asked.
  base::Result<std::vector<PlayerInfo>> Players();

 private:
  struct Player {
    std::string owner;    // the unique name, ":1.42", that signals come from
    std::string status;   // the last status seen
    uint64_t played = 0;  // when it was last seen starting to play (a counter); 0: never
  };

  // Bus thread only, as are the members below.
  base::Result<void> Subscribe();
  base::Result<void> Refresh();
  void SetStatus(Player& player, std::string status);
  static void OnNameOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self);
  static void OnPropertiesChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer self);

  BusThread& bus_;
  // The connection the subscriptions below were made on (null: none yet).
  GDBusConnection* subscribed_on_ = nullptr;
  guint name_subscription_ = 0;
  guint properties_subscription_ = 0;
  std::map<std::string, Player> players_;  // by well-known name
  uint64_t plays_ = 0;                     // the counter behind Player::played
};

}  // namespace emberslate::platform::linux_desktop

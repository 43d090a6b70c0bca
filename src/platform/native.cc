#include "platform/native.h"

#include <cstdlib>

namespace emberslate::platform {

namespace {

class RoutinesNative final : public Native {
 public:
  explicit RoutinesNative(const NativeRoutines& r) : r_(r) {}

  bool AXTrusted(Prompt prompt) override {
    return r_.ax_trusted(prompt == Prompt::kYes ? 1 : 0) == 1;
  }

  bool PostKey(uint16_t mac_key, KeyDirection direction, uint64_t flags) override {
    return r_.post_key(mac_key, direction == KeyDirection::kDown ? 1 : 0, flags) == 1;
  }

  bool PostUnicode(std::u16string_view units) override {
    static_assert(sizeof(char16_t) == sizeof(uint16_t));
    return r_.post_unicode(reinterpret_cast<const uint16_t*>(units.data()),
                           static_cast<int>(units.size())) == 1;
  }

  bool MediaKey(int key_type) override { return r_.media_key(key_type) == 1; }

  std::optional<std::string> IconPNG(const std::string& path, int edge) override {
    int len = 0;
    unsigned char* buf = r_.icon_png(path.c_str(), edge, &len);
    std::optional<std::string> png;
    if (buf != nullptr && len > 0) png.emplace(reinterpret_cast<const char*>(buf), len);
    std::free(buf);
    return png;
  }

 private:
  const NativeRoutines r_;
};

}  // namespace

std::shared_ptr<Native> NewNative(const NativeRoutines& routines) {
  return std::make_shared<RoutinesNative>(routines);
}

}  // namespace emberslate::platform

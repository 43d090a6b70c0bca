/*
 * Drives the pairing and device routes through the shared service fixture and checks their
 * answers, the stored devices and the log lines. `PairingTest` puts two home-network addresses
 * (one virtual) on the host before the fixture starts, then pairs phones against sessions opened
 * either through the admin route or directly on `pairer_`. Concurrency cases hold the file store's
 * write lock or run two requests on their own threads, to show that the one-at-a-time store
 * updates and the one-use window keep their limits. `HandoffTest` adds helpers that mint a
 * one-time code as the paired phone and claim it from a chosen address.
 */
#include "server/pairing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <qrcodegen/qrcodegen.hpp>
#include <thread>

#include "base/files.h"
#include "server/test_fixture.h"

namespace emberslate::server {
namespace {

// The answer to a token that opens no live window: a wrong or empty token, a window already spent
// by a pairing, or the right PIN after the window closed.
const std::string kExpiredMsg =
    "pairing code expired or already used \u2014 open EmberSlate on your PC and scan a fresh QR "
    "code";
// Sent with status 409 when the device list is already full at sixteen, whether the store refuses
// before or after the PIN check.
const std::string kTooManyDevicesMsg =
    "too many paired devices \u2014 remove one in EmberSlate settings on your PC";
// The 401 error a phone route gives when no stored device matches the bearer token; it is also the
// answer for a missing or non-bearer Authorization header.
const std::string kNotPairedMsg =
    "this phone is not paired (or was removed) \u2014 scan the QR code again";

// Builds the compact JSON body that `/api/pair` reads; tests pass raw strings instead when they
// need bad JSON or a wrong field type.
std::string pairBody(const std::string& token, const std::string& pin, const std::string& name) {
  return base::EncodeCompact(base::Json{{"token", token}, {"pin", pin}, {"name", name}});
}

// A grey-scale image decoded from PNG bytes: one byte per pixel, row by row.
struct Image {
  // Set from the PNG header; `pixels` holds exactly width × height bytes because the read asks for
  // one grey channel with the default stride.
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  // Anything below mid-grey counts as dark. There is no bounds check, so callers must keep x in
  // [0, width) and y in [0, height).
  bool dark(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] < 128; }
};

// Gives nullopt when the prefix is missing, the base64 is rejected, or libpng cannot read the
// bytes; it gives the decoded picture on success.
std::optional<Image> decodePNGDataURL(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  const std::string b64 = url.substr(prefix.size());
  // The base64 input length is always enough room, because every four input characters decode to
  // three bytes.
  std::string bytes(b64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  // For a body whose length is not a multiple of four, `EVP_DecodeBlock` returns -1 rather than a
  // partial result.
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t size = static_cast<size_t>(n);
  // For example, "iVBORw==" decodes as 6 bytes, but only 4 are real PNG data; passing the padding
  // zeros on could break the PNG reader.
  if (b64.ends_with("==")) {
    size -= 2;
  } else if (b64.ends_with("=")) {
    size -= 1;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Reads only the header first, which fills in the width, height and stored format.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), size)) return std::nullopt;
  // Asking for plain grey lets libpng convert colour or palette images, so `dark` can compare one
  // byte per pixel.
  image.format = PNG_FORMAT_GRAY;
  Image out{.width = static_cast<int>(image.width), .height = static_cast<int>(image.height)};
  // `PNG_IMAGE_SIZE` uses the grey format set above, so for a 512 × 512 image this comes to 262144
  // bytes.
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // On failure libpng may still hold state from `begin_read`, which is why it is freed here before
  // giving up.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// Adds two known addresses, a `pair` helper for posting as the phone, and `fillDevices`, on top of
// the service fixture that already stores one device, "dev1".
class PairingTest : public ServiceTest {
 protected:
  // The order matters: the start answer lists one link per address in this same order, and the
  // second address is the virtual one.
  std::vector<netutil::LANAddr> addrs_{
      {.ip = "192.168.1.10", .interface = "en0"},
      {.ip = "10.8.0.2", .interface = "utun3", .is_virtual = true},
  };

  // The addresses go onto the host before the base fixture starts the service, so they are in
  // place for every request that follows.
  void SetUp() override {
    host_.SetAddrs(addrs_);
    ServiceTest::SetUp();
  }

  // With no Authorization header, so it pairs as an unpaired phone; `remote` picks which address
  // the limiter counts against.
  http::Response pair(const std::string& body, const std::string& remote = kPhone) {
    return call(phone_, "POST", "/api/pair", {}, remote, body);
  }

  // Gives stored devices ids that follow the list length. With "dev1" already stored,
  // `fillDevices(3)` adds "extra1" and "extra2", and each gets its own token hash.
  void fillDevices(size_t n) {
    change([n](config::Config& c) {
      while (c.devices.size() < n) {
        c.devices.push_back(config::Device{
            .id = "extra" + std::to_string(c.devices.size()),
            .name = "Extra",
            .token_hash = config::HashToken("t" + std::to_string(c.devices.size()))});
      }
    });
  }
};

// Checks that the start answer has exactly the listed keys, that its PIN and token match the
// pairer's session, that the window lasts ten minutes, and that each address gets a link.
TEST_F(PairingTest, StartAnswersOneLinkPerAddressInOrder) {
  auto resp = admin("POST", "/api/admin/pair/start");
  ASSERT_EQ(resp.status, 200) << resp.body;
  const base::Json j = json(resp);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"devices", "expires", "fingerprint", "ok", "pin",
                                               "token", "urls"}));
  const auto session = pairer_.Current();
  ASSERT_TRUE(session);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["pin"], session->pin);
  EXPECT_EQ(j["token"], session->token);
  // The window closes ten minutes after it opens, measured from the fixture's fake clock.
  EXPECT_EQ(j["expires"], clock_.Now().Add(std::chrono::minutes(10)).Rfc3339());
  EXPECT_EQ(j["fingerprint"], tls_->Fingerprint());
  EXPECT_EQ(j["devices"], 1);

  ASSERT_TRUE(j["urls"].is_array());
  ASSERT_EQ(j["urls"].size(), 2u);
  struct Want {
    std::string ip, interface;
    bool is_virtual;
  } want[] = {{"192.168.1.10", "en0", false}, {"10.8.0.2", "utun3", true}};
  for (size_t i = 0; i < 2; ++i) {
    const base::Json& link = j["urls"][i];
    EXPECT_EQ(keys(link),
              (std::vector<std::string>{"ip", "interface", "virtual", "url", "secure", "qr"}));
    EXPECT_EQ(link["ip"], want[i].ip) << i;
    EXPECT_EQ(link["interface"], want[i].interface) << i;
    EXPECT_EQ(link["virtual"], want[i].is_virtual) << i;
    // The QR code and its link use the plain-http port; the secure link the https one.
    EXPECT_EQ(link["url"], "http://" + want[i].ip + ":8764/p/" + session->token) << i;
    EXPECT_EQ(link["secure"], "https://" + want[i].ip + ":8765/#pair=" + session->token) << i;
  }
  // The two QR images must differ because each one encodes its own address's link.
  EXPECT_NE(j["urls"][0]["qr"], j["urls"][1]["qr"]);
  EXPECT_EQ(logLines(), std::vector<std::string>{"pairing window opened (2 addresses)"});
}

// With no home-network address the window still opens: `urls` is null rather than an empty list,
// and the PIN is still six characters.
TEST_F(PairingTest, StartWithoutAddressesStillOpensTheWindow) {
  host_.SetAddrs({});
  auto resp = admin("POST", "/api/admin/pair/start");
  ASSERT_EQ(resp.status, 200);
  const base::Json j = json(resp);
  EXPECT_TRUE(j["urls"].is_null()) << resp.body;
  EXPECT_EQ(j["pin"].get<std::string>().size(), 6u);
  EXPECT_TRUE(pairer_.Current());
  EXPECT_EQ(logLines().back(), "pairing window opened (0 addresses)");
}

// Decodes each QR image and compares it, pixel by pixel, with a reference symbol made from the
// same link at error-correction level M with no raised level.
TEST_F(PairingTest, QRCodeIsTheLinkAtLevelMOnA512PixelImage) {
  const base::Json j = json(admin("POST", "/api/admin/pair/start"));
  for (const auto& link : j["urls"]) {
    const std::string url = link["url"];
    auto image = decodePNGDataURL(link["qr"]);
    ASSERT_TRUE(image) << url;
    ASSERT_EQ(image->width, 512);
    ASSERT_EQ(image->height, 512);

    // The symbol the image must show: the link itself, error correction M, not raised.
    const auto want =
        qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(url.c_str()),
                                          qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    // The side length of the symbol, in modules, for the reference.
    const int n = want.getSize();

    // Find the symbol in the picture: the box around every dark pixel.
    int left = 512, top = 512, right = -1, bottom = -1;
    for (int y = 0; y < 512; ++y) {
      for (int x = 0; x < 512; ++x) {
        if (!image->dark(x, y)) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    // The dark bounding box must be square and a whole number of modules wide. For example, a
    // 29-module symbol drawn at 14 pixels per module spans 406 pixels.
    const int width = right - left + 1;
    ASSERT_EQ(width, bottom - top + 1) << url;
    // Without this, blurred or resampled modules would make the per-pixel comparison below
    // unreliable.
    ASSERT_EQ(width % n, 0) << "modules are not whole pixels: " << width << " for " << n;
    const int scale = width / n;
    // At least 384 of the 512 pixels.
    EXPECT_GE(scale * n, 512 * 3 / 4) << "the symbol should fill most of the image";
    // The quiet zone of four modules on every side.
    EXPECT_GE(left, 4 * scale);
    EXPECT_GE(top, 4 * scale);
    EXPECT_GE(511 - right, 4 * scale);
    EXPECT_GE(511 - bottom, 4 * scale);
    int wrong = 0;
    for (int my = 0; my < n; ++my) {
      for (int mx = 0; mx < n; ++mx) {
        // Every pixel of the module, not only its centre.
        for (int dy = 0; dy < scale; ++dy) {
          for (int dx = 0; dx < scale; ++dx) {
            if (image->dark(left + mx * scale + dx, top + my * scale + dy) !=
                want.getModule(mx, my)) {
              ++wrong;
            }
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << url;
  }
}

// Each case pairs under a fresh session from its own address. It checks how the name is trimmed,
// defaulted and cut, that the device is appended to the store, and that the window is then spent.
TEST_F(PairingTest, PairingGivesADeviceTokenOnce) {
  struct Case {
    const char* name;
    std::string sent, stored;
  } cases[] = {
      {"trimmed", "  Bob\u2019s phone \n", "Bob\u2019s phone"},
      {"empty", "", "Phone"},
      {"blanks", "   ", "Phone"},
      {"long", std::string(45, 'x'), std::string(40, 'x')},
      {"long multi-byte",
       std::string(30, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       std::string(30, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string remote = "192.168.1." + std::to_string(30 + n++) + ":5000";
    const auth::Session s = pairer_.Start();
    clock_.Advance(std::chrono::seconds(1));
    // The PIN is sent with a blank on each side, which the server accepts after trimming it.
    auto resp = pair(pairBody(s.token, " " + s.pin + " ", c.sent), remote);
    ASSERT_EQ(resp.status, 200) << c.name << ": " << resp.body;
    const base::Json j = json(resp);
    EXPECT_EQ(keys(j), (std::vector<std::string>{"deviceId", "name", "ok", "token"})) << c.name;
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["name"], c.stored) << c.name;

    const config::Config cfg = *store_->Get();
    const int at = auth::FindDevice(cfg.devices, j["token"].get<std::string>());
    ASSERT_GE(at, 0) << c.name << ": the token does not authenticate";
    const config::Device& d = cfg.devices[static_cast<size_t>(at)];
    // The new device goes at the end of the list; "dev1" stays at index 0.
    EXPECT_EQ(static_cast<size_t>(at), cfg.devices.size() - 1) << c.name << ": appended";
    EXPECT_EQ(d.id, j["deviceId"]) << c.name;
    EXPECT_EQ(d.name, c.stored) << c.name;
    EXPECT_EQ(d.created, clock_.Now()) << c.name;
    EXPECT_EQ(d.last_ip, remote.substr(0, remote.find(':'))) << c.name;
    EXPECT_EQ(logLines().back(), "paired new device " + base::Quote(c.stored) + " (" + d.id +
                                     ") from " + remote.substr(0, remote.find(':')))
        << c.name;

    // The window closed: the same link and PIN do not pair a second phone.
    auto again = pair(pairBody(s.token, s.pin, "Other"), remote);
    EXPECT_EQ(again.status, 410) << c.name;
    EXPECT_EQ(json(again)["error"], kExpiredMsg) << c.name;
    EXPECT_EQ(store_->Get()->devices.size(), cfg.devices.size()) << c.name;
  }
}

// Walks one window through bad bodies, wrong tokens and wrong PINs, and checks each status, error,
// log line and the unchanged store. Bad bodies are never logged; wrong tokens and PINs each log
// one refusal line.
TEST_F(PairingTest, RefusedPairingChangesNothing) {
  const config::Config before = *store_->Get();
  const auth::Session s = pairer_.Start();
  std::string other_token = s.token;
  // Changes only the first character, so the token has the right shape but matches no window.
  other_token[0] = other_token[0] == 'x' ? 'y' : 'x';
  // In order: the attempts of one window, each from its own address so the limiter stays out of
  // the way.
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
    std::string log;  // the refusal's log line, "" for none
  } cases[] = {
      {"not json", "{\"token\":", 400, "", ""},
      {"wrong type", "{\"token\":\"" + s.token + "\",\"pin\":123456}", 400,
       "bad request body: json: pin must be a string, not a number", ""},
      {"a list", "[]", 400, "bad request body: json: the value must be an object, not a list", ""},
      {"wrong token", pairBody(other_token, s.pin, "A"), 410, kExpiredMsg,
       "pairing refused from {ip}: " + kExpiredMsg},
      {"no token", pairBody("", s.pin, "A"), 410, kExpiredMsg,
       "pairing refused from {ip}: " + kExpiredMsg},
      {"wrong PIN 1", pairBody(s.token, "000000x", "A"), 401, "wrong PIN (4 tries left)",
       "pairing refused from {ip}: wrong PIN"},
      {"wrong PIN 2", pairBody(s.token, "", "A"), 401, "wrong PIN (3 tries left)",
       "pairing refused from {ip}: wrong PIN"},
      {"wrong PIN 3", pairBody(s.token, "1", "A"), 401, "wrong PIN (2 tries left)",
       "pairing refused from {ip}: wrong PIN"},
      {"wrong PIN 4", pairBody(s.token, "2", "A"), 401, "wrong PIN (1 tries left)",
       "pairing refused from {ip}: wrong PIN"},
      {"fifth wrong PIN", pairBody(s.token, "3", "A"), 410,
       "too many wrong PINs \u2014 start pairing again on your PC",
       "pairing refused from {ip}: too many wrong PINs \u2014 start pairing again on your PC"},
      {"right PIN after that", pairBody(s.token, s.pin, "A"), 410, kExpiredMsg,
       "pairing refused from {ip}: " + kExpiredMsg},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string ip = "192.168.1." + std::to_string(100 + n++);
    const size_t lines_before = logLines().size();
    auto resp = pair(c.body, ip + ":5000");
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    const std::string error = json(resp)["error"];
    // For malformed JSON the exact parser message does not matter; only the "bad request body: "
    // prefix is checked.
    if (c.error.empty()) {
      EXPECT_TRUE(error.starts_with("bad request body: ")) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
    const auto lines = logLines();
    // Compares log-line counts before and after, so any extra line from a refusal that should be
    // silent shows up.
    if (c.log.empty()) {
      EXPECT_EQ(lines.size(), lines_before) << c.name;
    } else {
      std::string want = c.log;
      // "{ip}" is four characters, and it is replaced by the address the case sent from.
      want.replace(want.find("{ip}"), 4, ip);
      ASSERT_EQ(lines.size(), lines_before + 1) << c.name;
      EXPECT_EQ(lines.back(), want) << c.name;
    }
    EXPECT_EQ(*store_->Get(), before) << c.name;
  }
  // Neither the PIN nor the pairing token reached the log.
  for (const auto& line : logLines()) {
    EXPECT_EQ(line.find(s.pin), std::string::npos) << line;
    EXPECT_EQ(line.find(s.token), std::string::npos) << line;
  }
}

// The limiter allows five requests per address. Here a bad body counts toward that limit but not
// toward the PIN count, and a 429 counts toward neither.
TEST_F(PairingTest, SixthAttemptFromOneAddressIsRefusedWithoutCountingAsAGuess) {
  const auth::Session s = pairer_.Start();
  const std::string wrong = s.pin == "999999" ? "000000" : "999999";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pair(pairBody(s.token, wrong, "A")).status, 401) << i;
  }
  // The limiter counts every request to `/api/pair`, not only PIN guesses.
  EXPECT_EQ(pair("not json").status, 400);  // the fifth request still passes the limiter

  auto refused = pair(pairBody(s.token, wrong, "A"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "{\"error\":\"too many attempts \u2014 wait a moment\",\"ok\":false}\n");
  // Had the refused request counted, the window would be closed and this would read "expired".
  auto fifth = pair(pairBody(s.token, wrong, "A"), "192.168.1.21:5000");
  EXPECT_EQ(fifth.status, 410);
  EXPECT_EQ(json(fifth)["error"], "too many wrong PINs \u2014 start pairing again on your PC");

  // One attempt comes back every five seconds.
  clock_.Advance(std::chrono::seconds(5));
  // After five seconds kPhone has one attempt back: a new window pairs on that attempt, and the
  // very next request is refused with 429.
  const auth::Session s2 = pairer_.Start();
  EXPECT_EQ(pair(pairBody(s2.token, s2.pin, "A")).status, 200);
  EXPECT_EQ(pair(pairBody(s2.token, s2.pin, "A")).status, 429);
}

// With sixteen devices stored, a correct PIN gets 409. The store stays the same, yet the window is
// still used up by the attempt.
TEST_F(PairingTest, SixteenDevicesAtMost) {
  fillDevices(16);
  const config::Config before = *store_->Get();
  const auth::Session s = pairer_.Start();
  auto resp = pair(pairBody(s.token, s.pin, "Seventeenth"));
  EXPECT_EQ(resp.status, 409);
  EXPECT_EQ(json(resp)["error"], kTooManyDevicesMsg);
  EXPECT_EQ(*store_->Get(), before);
  // The window is checked and spent before the device limit is applied.
  EXPECT_FALSE(pairer_.Current()) << "the window is spent";
}

// When the file store fails to write, the pairing is answered with 409 and the filesystem error.
// Neither the in-memory config nor the file on disk gains the device.
TEST_F(PairingTest, UnwrittenDeviceIsNotLeftBehind) {
  useFileStore();
  const config::Config before = *file_store_->Get();
  // A folder in the way of the temporary file makes every write fail, even for root.
  const std::string tmp = dir_.Path("config.json") + ".tmp";
  ASSERT_OK(base::MakeDirs(tmp));
  const auth::Session s = pairer_.Start();
  auto resp = pair(pairBody(s.token, s.pin, "Bob"));
  EXPECT_EQ(resp.status, 409);
  // The error text is the store's own path error for opening the temporary file.
  EXPECT_EQ(json(resp)["error"], base::PathError("open", tmp, EISDIR).message());
  EXPECT_EQ(*file_store_->Get(), before);
  EXPECT_EQ(fileConfig(), before);
}

// A second start replaces the session: the first token and PIN then get the expired answer, and
// the second pair pairs normally.
TEST_F(PairingTest, OpeningTheWindowAgainRetiresTheFirstLinks) {
  const base::Json first = json(admin("POST", "/api/admin/pair/start"));
  const base::Json second = json(admin("POST", "/api/admin/pair/start"));
  ASSERT_NE(first["token"], second["token"]);
  auto stale = pair(pairBody(first["token"], first["pin"], "A"), "192.168.1.31:5000");
  EXPECT_EQ(stale.status, 410);
  EXPECT_EQ(json(stale)["error"], kExpiredMsg);
  EXPECT_EQ(pair(pairBody(second["token"], second["pin"], "A"), "192.168.1.32:5000").status, 200);
}

// After cancel the device list reports that no window is open and the old link no longer pairs.
// Cancelling twice still answers ok.
TEST_F(PairingTest, CancelClosesTheWindow) {
  const base::Json opened = json(admin("POST", "/api/admin/pair/start"));
  EXPECT_EQ(json(admin("GET", "/api/admin/devices"))["pairing"], true);
  auto resp = admin("POST", "/api/admin/pair/cancel");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"ok\":true}\n");
  EXPECT_EQ(json(admin("GET", "/api/admin/devices"))["pairing"], false);
  EXPECT_EQ(pair(pairBody(opened["token"], opened["pin"], "A")).status, 410);
  // Cancelling with nothing open is fine too.
  EXPECT_EQ(admin("POST", "/api/admin/pair/cancel").body, "{\"ok\":true}\n");
}

// Lists the devices in stored order with five keys each. The name comes back exactly as stored,
// with no escaping, and the token hash is never sent.
TEST_F(PairingTest, DeviceList) {
  const base::Time created = clock_.Now();
  change([&](config::Config& c) {
    // The stored hash is a plain placeholder; the list never reads it.
    c.devices.push_back(config::Device{.id = "dev2",
                                       .name = "Tablet <2>",
                                       .token_hash = "h",
                                       .created = created,
                                       .last_seen = created.Add(std::chrono::hours(1)),
                                       .last_ip = "192.168.1.44"});
  });
  auto resp = admin("GET", "/api/admin/devices");
  ASSERT_EQ(resp.status, 200);
  const base::Json j = json(resp);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"devices", "pairing"}));
  EXPECT_EQ(j["pairing"], false);
  ASSERT_EQ(j["devices"].size(), 2u);
  const base::Json& d = j["devices"][1];
  EXPECT_EQ(keys(d), (std::vector<std::string>{"id", "name", "created", "lastSeen", "lastIP"}));
  EXPECT_EQ(d["id"], "dev2");
  EXPECT_EQ(d["name"], "Tablet <2>");
  EXPECT_EQ(d["created"], created.Rfc3339());
  EXPECT_EQ(d["lastSeen"], created.Add(std::chrono::hours(1)).Rfc3339());
  EXPECT_EQ(d["lastIP"], "192.168.1.44");
  EXPECT_EQ(j["devices"][0]["id"], "dev1");
  EXPECT_EQ(j["devices"][0]["lastIP"], "");
  // No token hash leaves the Mac.
  EXPECT_EQ(resp.body.find("tokenHash"), std::string::npos);

  pairer_.Start();
  EXPECT_EQ(json(admin("GET", "/api/admin/devices"))["pairing"], true);
  // One second after the ten minutes run out, the window counts as closed with no other request
  // needed.
  clock_.Advance(std::chrono::minutes(10) + std::chrono::seconds(1));
  EXPECT_EQ(json(admin("GET", "/api/admin/devices"))["pairing"], false) << "expired";

  change([](config::Config& c) { c.devices.clear(); });
  EXPECT_EQ(json(admin("GET", "/api/admin/devices"))["devices"], base::Json::array());
}

// Deleting an unknown id gives 404 and changes nothing. Deleting "dev1" logs the removal, and
// after that the phone's own token no longer authenticates.
TEST_F(PairingTest, DeleteDevice) {
  // First confirms the fixture's phone token works, so the later 401 is caused by the deletion.
  ASSERT_NE(call(phone_, "GET", "/api/state", phone_auth_).status, 401);

  const config::Config before = *store_->Get();
  auto unknown = admin("DELETE", "/api/admin/devices/nope");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "{\"error\":\"no such device\",\"ok\":false}\n");
  EXPECT_EQ(*store_->Get(), before);

  auto resp = admin("DELETE", "/api/admin/devices/dev1");
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"ok\":true}\n");
  EXPECT_TRUE(store_->Get()->devices.empty());
  EXPECT_EQ(logLines().back(), "device dev1 removed");
  // The phone's next request finds no device.
  auto gone = call(phone_, "GET", "/api/state", phone_auth_);
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(json(gone)["error"], kNotPairedMsg);
  EXPECT_EQ(admin("DELETE", "/api/admin/devices/dev1").status, 404);
}

// The phone removes only the device its own token matches. After that, the same token, or no token
// at all, gets 401.
TEST_F(PairingTest, PhoneForgetsItself) {
  // Stores dev1, extra1 and extra2; after dev1 forgets itself, extra1 should be first.
  fillDevices(3);
  auto resp = call(phone_, "POST", "/api/device/forget", phone_auth_);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"ok\":true}\n");
  const auto devices = store_->Get()->devices;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, "extra1") << "only the caller goes";
  EXPECT_EQ(logLines().back(), "device dev1 removed");
  EXPECT_EQ(call(phone_, "POST", "/api/device/forget", phone_auth_).status, 401);
  // Only a paired phone can forget itself.
  EXPECT_EQ(call(phone_, "POST", "/api/device/forget").status, 401);
}

// The cases run in order on dev1, so each refused case expects the name left by the last success:
// the forty accented letters.
TEST_F(PairingTest, RenameDevice) {
  const std::string forty(40, 'n');
  // Forty two-byte code points: 80 bytes, yet within the 40-character limit.
  const std::string forty_accented = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    const char* name;
    std::string id, body;
    int status;
    std::string error;   // for failures
    std::string stored;  // dev1's name afterwards
  } cases[] = {
      {"trimmed", "dev1", "{\"name\":\"  Kitchen iPad \"}", 200, "", "Kitchen iPad"},
      {"key in any case", "dev1", "{\"NAME\":\"Hall\"}", 200, "", "Hall"},
      {"forty characters", "dev1", "{\"name\":\"" + forty + "\"}", 200, "", forty},
      {"forty code points", "dev1", "{\"name\":\"" + forty_accented + "\"}", 200, "",
       forty_accented},
      {"forty-one characters", "dev1", "{\"name\":\"" + forty + "x\"}", 400,
       "name must be 1-40 characters", forty_accented},
      {"blanks count as sent", "dev1", "{\"name\":\" " + forty + " \"}", 400,
       "name must be 1-40 characters", forty_accented},
      {"only blanks", "dev1", "{\"name\":\"   \"}", 400, "name must be 1-40 characters",
       forty_accented},
      {"missing", "dev1", "{}", 400, "name must be 1-40 characters", forty_accented},
      {"wrong type", "dev1", "{\"name\":5}", 400, "name must be 1-40 characters", forty_accented},
      {"not json", "dev1", "name=Hall", 400, "name must be 1-40 characters", forty_accented},
      {"unknown id", "nope", "{\"name\":\"Hall\"}", 404, "no such device", forty_accented},
  };
  // Every case also checks that the config `rev` stays the same, for accepted renames as well as
  // refused ones.
  for (const auto& c : cases) {
    const config::Config before = *store_->Get();
    auto resp = admin("PATCH", "/api/admin/devices/" + c.id, c.body);
    EXPECT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    if (c.status == 200) {
      EXPECT_EQ(resp.body, "{\"ok\":true}\n") << c.name;
    } else {
      EXPECT_EQ(json(resp)["error"], c.error) << c.name;
      EXPECT_EQ(*store_->Get(), before) << c.name << ": a refused rename changed something";
    }
    EXPECT_EQ(store_->Get()->devices[0].name, c.stored) << c.name;
    EXPECT_EQ(store_->Get()->rev, before.rev) << c.name;
  }
}

// Every admin route answers 401 without the admin key, and none of them opens a window or removes
// "dev1" first.
TEST_F(PairingTest, AdminKeyGuardsEveryDeviceRoute) {
  const char* routes[][2] = {{"POST", "/api/admin/pair/start"},
                             {"POST", "/api/admin/pair/cancel"},
                             {"GET", "/api/admin/devices"},
                             {"DELETE", "/api/admin/devices/dev1"},
                             {"PATCH", "/api/admin/devices/dev1"}};
  for (const auto& r : routes) {
    EXPECT_EQ(callAdmin(r[0], r[1]).status, 401) << r[0] << " " << r[1];
  }
  EXPECT_FALSE(pairer_.Current());
  EXPECT_EQ(store_->Get()->devices.size(), 1u);
}

// Both phones got past the PIN check before either device was stored: the store's one-at-a-time
// updates decide, and the limit holds whatever the order.
TEST_F(PairingTest, TwoPhonesFinishingAtOnce) {
  // `stored` is the starting device count. With 14, both phones fit within sixteen; with 15,
  // exactly one phone fits and the other gets the too-many answer.
  struct Case {
    const char* name;
    size_t stored;
    int oks, refusals;
  } cases[] = {{"room for both", 14, 2, 0}, {"room for one", 15, 1, 1}};
  // Each case starts with a new file store, which is torn down again at the end of the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useFileStore();
    fillDevices(c.stored);

    // Hold the store's write lock until both pairing checks have passed.
    std::promise<void> holding, release;
    std::shared_future<void> released = release.get_future().share();
    // While the callback waits, no other store update can run, so both pairing requests pass their
    // checks and then queue on the store.
    std::thread holder([&] {
      (void)file_store_->Update([&](config::Config&) -> base::Result<void> {
        holding.set_value();
        released.wait();
        return {};
      });
    });
    // The phones must not start until the holder actually has the lock.
    holding.get_future().wait();

    std::vector<http::Response> answers(2);
    std::atomic<bool> done[2] = {false, false};
    std::vector<std::thread> phones;
    for (int i = 0; i < 2; ++i) {
      const auth::Session s = pairer_.Start();
      // `s` is copied in by value, because the next loop turn overwrites the session.
      phones.emplace_back([&, i, s] {
        answers[i] = pair(pairBody(s.token, s.pin, "Phone " + std::to_string(i)),
                          "192.168.1." + std::to_string(60 + i) + ":5000");
        done[i] = true;
      });
      // The check spends the window; only then may the next one open.
      while (pairer_.Current() && !done[i]) std::this_thread::yield();
    }
    // Once the lock is released, the two queued updates each see the device count left by the one
    // before.
    release.set_value();
    holder.join();
    for (auto& t : phones) t.join();

    int oks = 0, refusals = 0;
    for (const auto& a : answers) {
      if (a.status == 200) ++oks;
      if (a.status == 409 && json(a)["error"] == kTooManyDevicesMsg) ++refusals;
    }
    EXPECT_EQ(oks, c.oks);
    EXPECT_EQ(refusals, c.refusals);
    const config::Config live = *file_store_->Get();
    // The live count and the file agree, so no refused update left a partial write.
    EXPECT_EQ(live.devices.size(), c.stored + static_cast<size_t>(c.oks));
    EXPECT_EQ(fileConfig(), live);
    // Switches back to the in-memory store and deletes the config file, so the next case's
    // `useFileStore` starts from scratch.
    useStore(*store_);
    file_store_.reset();
    ASSERT_TRUE(std::filesystem::remove(dir_.Path("config.json")));
  }
}

// Two phones presenting the same window at once: exactly one of them is paired.
TEST_F(PairingTest, OneWindowPairsOnePhoneUnderRace) {
  // Ten rounds, to give the two requests many chances to overlap.
  useFileStore();
  // Round `r` starts with 1 + r devices: "dev1" plus one for each earlier round.
  for (int round = 0; round < 10; ++round) {
    const auth::Session s = pairer_.Start();
    std::vector<http::Response> answers(2);
    std::thread a([&] { answers[0] = pair(pairBody(s.token, s.pin, "A"), "192.168.1.70:5000"); });
    std::thread b([&] { answers[1] = pair(pairBody(s.token, s.pin, "B"), "192.168.1.71:5000"); });
    a.join();
    b.join();
    std::vector<int> statuses{answers[0].status, answers[1].status};
    std::sort(statuses.begin(), statuses.end());
    // Whichever request loses gets 410, the spent-window answer, not a 401 PIN refusal.
    EXPECT_EQ(statuses, (std::vector<int>{200, 410})) << round;
    EXPECT_EQ(file_store_->Get()->devices.size(), static_cast<size_t>(2 + round)) << round;
    // Each round uses one attempt from each of the two addresses. Ten rounds is more than the five
    // allowed, so five seconds are added to restore one attempt every round.
    clock_.Advance(std::chrono::seconds(5));  // the limiter gives each address one more try
  }
  EXPECT_EQ(fileConfig(), *file_store_->Get());
}

// ---- Handing a phone's pairing to the secure link through a one-time code.

class HandoffTest : public PairingTest {
 protected:
  // The 410 error for every refused claim, whether the code is unknown, already used, expired or
  // belongs to a removed phone.
  const std::string gone_ =
      "this link has expired \u2014 open it again from the voice help on your phone";

  // A new code for the paired phone; fails the test (and gives "") when none is made.
  std::string newCode() {
    // Uses the fixture's phone token, so the code stands for "dev1"'s pairing.
    auto resp = call(phone_, "POST", "/api/handoff", phone_auth_);
    EXPECT_EQ(resp.status, 200) << resp.body;
    if (resp.status != 200) return "";
    const base::Json j = json(resp);
    EXPECT_EQ(keys(j), std::vector<std::string>{"code"});
    return j["code"].get<std::string>();
  }
  // Claims carry no Authorization header; the code alone names the token.
  http::Response claim(const std::string& code, const std::string& remote = kPhone) {
    return call(phone_, "POST", "/api/handoff/claim", {}, remote,
                base::EncodeCompact(base::Json{{"code", code}}));
  }
};

// At least 22 base64url characters, each carrying six bits, which is 132 bits. Two codes in a row
// must differ.
TEST_F(HandoffTest, ACodeIsLongRandomAndURLSafe) {
  const std::string a = newCode(), b = newCode();
  for (const std::string& code : {a, b}) {
    // Characters outside A–Z, a–z, 0–9, '-' and '_' would need escaping in a link.
    EXPECT_GE(code.size(), 22u) << code << ": fewer than 128 bits";
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789-_"),
              std::string::npos)
        << code;
  }
  EXPECT_NE(a, b);
}

// Each case makes its code just before the claim; in the "claimed already" case the first claim
// comes from 10.0.0.1. A code works up to 119 seconds after it is made and fails at 120.
TEST_F(HandoffTest, AClaimGivesTheTokenOnce) {
  // In order, each claim from its own address so the limiter stays out of the way; `code` makes
  // the code the case sends.
  struct Case {
    const char* name;
    std::function<std::string()> code;
    int status;  // 200 answers the phone's token
  } cases[] = {
      {"fresh", [this] { return newCode(); }, 200},
      {"claimed already",
       [this] {
         const std::string code = newCode();
         EXPECT_EQ(claim(code, "10.0.0.1:5000").status, 200);
         return code;
       },
       410},
      {"unknown", [] { return std::string("dGhpcyBpcyBub3QgYSBjb2Rl"); }, 410},
      {"empty", [] { return std::string(); }, 410},
      {"a prefix of a live one",
       [this] {
         const std::string code = newCode();
         return code.substr(0, code.size() - 1);
       },
       410},
      {"one second before it expires",
       [this] {
         const std::string code = newCode();
         clock_.Advance(std::chrono::seconds(119));
         return code;
       },
       200},
      {"expired",
       [this] {
         const std::string code = newCode();
         clock_.Advance(std::chrono::minutes(2));
         return code;
       },
       410},
      {"its phone removed since",
       [this] {
         const std::string code = newCode();
         EXPECT_EQ(admin("DELETE", "/api/admin/devices/dev1").status, 200);
         return code;
       },
       410},
  };
  // `n` is bumped twice on success, because the repeat claim also needs an address of its own.
  int n = 0;
  std::vector<std::string> codes;
  for (const auto& c : cases) {
    // Each case starts with the phone paired.
    change([](config::Config& cfg) {
      if (cfg.devices.empty()) {
        cfg.devices.push_back(config::Device{
            .id = "dev1", .name = "Ann's phone", .token_hash = config::HashToken(kToken)});
      }
    });
    // Any clock advance or device removal inside the case happens here, before `before` is taken.
    const std::string code = c.code();
    codes.push_back(code);
    const config::Config before = *store_->Get();
    // A claim must leave the store exactly as it was: it neither touches a device nor refreshes
    // when the phone was last seen.
    auto resp = claim(code, "192.168.1." + std::to_string(100 + n++) + ":5000");
    ASSERT_EQ(resp.status, c.status) << c.name << ": " << resp.body;
    if (c.status == 200) {
      EXPECT_EQ(resp.body, std::string("{\"token\":\"") + kToken + "\"}\n") << c.name;
      // Claimed once, refused after, from anywhere.
      auto again = claim(code, "192.168.1." + std::to_string(100 + n++) + ":5000");
      EXPECT_EQ(again.status, 410) << c.name;
    } else {
      EXPECT_EQ(json(resp)["error"], gone_) << c.name;
    }
    EXPECT_EQ(*store_->Get(), before) << c.name << ": a claim changes no device";
  }
  // Neither a code nor the token reached the log.
  for (const auto& line : logLines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    for (const auto& code : codes) {
      if (!code.empty()) EXPECT_EQ(line.find(code), std::string::npos) << line;
    }
  }
}

// Only a valid bearer token makes a code: no header, an unknown bearer and the right token under
// the Basic scheme all get 401.
TEST_F(HandoffTest, OnlyAPairedPhoneMakesACode) {
  // The third header has the right token but a scheme other than Bearer.
  const std::vector<std::pair<std::string, std::string>> headers[] = {
      {},
      {{"Authorization", "Bearer not-a-token"}},
      {{"Authorization", std::string("Basic ") + kToken}},
  };
  for (const auto& h : headers) {
    auto resp = call(phone_, "POST", "/api/handoff", h);
    EXPECT_EQ(resp.status, 401) << (h.empty() ? "none" : h[0].second);
    EXPECT_EQ(json(resp)["error"], kNotPairedMsg);
  }
}

// Wrong claims and pairing attempts share one budget per address. Once it is used up, even the
// right code is refused with 429, and the code stays live for another address.
TEST_F(HandoffTest, ClaimsShareThePairingAttemptsOfAnAddress) {
  const std::string code = newCode();
  // These five wrong guesses from kPhone use up its whole budget.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(claim("guess" + std::to_string(i)).status, 410) << i;
  }
  // The budget is spent: neither the right code nor a pairing gets through from that address, and
  // the refused claim leaves the code live.
  auto refused = claim(code);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(json(refused)["error"], "too many attempts \u2014 wait a moment");
  const auth::Session s = pairer_.Start();
  EXPECT_EQ(pair(pairBody(s.token, s.pin, "A")).status, 429);
  // The refused claim did not use up the code, so it still works from an address with budget left.
  EXPECT_EQ(claim(code, "192.168.1.21:5000").status, 200);
}

// Only the sixteen newest codes are kept. Making a seventeenth drops the oldest, while the second
// oldest and the newest still claim.
TEST_F(HandoffTest, SixteenCodesAtMostTheOldestGoesFirst) {
  std::vector<std::string> codes;
  // Every code is for the same phone, so the limit is on codes held overall and not on codes per
  // device.
  for (int i = 0; i < 17; ++i) codes.push_back(newCode());
  EXPECT_EQ(claim(codes[0], "192.168.1.40:5000").status, 410) << "the oldest was dropped";
  EXPECT_EQ(claim(codes[1], "192.168.1.41:5000").status, 200);
  EXPECT_EQ(claim(codes[16], "192.168.1.42:5000").status, 200);
}

}  // namespace
}  // namespace emberslate::server

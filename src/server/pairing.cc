#include "server/pairing.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <qrcodegen/qrcodegen.hpp>
#include <stdexcept>
#include <vector>

#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "server/answer.h"

namespace emberslate::server {

namespace {

constexpr size_t kMaxDevices = 16;
constexpr size_t kMaxDeviceNameRunes = 40;
constexpr size_t kMaxHandoffs = 16;  // outstanding codes; the oldest goes first
constexpr std::chrono::minutes kHandoffLife{2};
constexpr size_t kHandoffCodeBytes = 24;  // 192 bits: far beyond guessing at the claim's rate
constexpr int kQRPixels = 512;
constexpr int kQRQuietModules = 4;  // the blank border the QR standard asks for

const base::Error kNoSuchDevice = base::Error::Sentinel("no such device");

// The address a request came from, without its port (the whole text when it has none).
std::string remoteHost(const std::string& remote) {
  std::string host, port;
  if (!http::SplitHostPort(remote, host, port)) return remote;
  return host;
}

struct PairRequest {
  std::string token;
  std::string pin;
  std::string name;
};

base::Result<void> FromJson(const base::Json& v, const std::string& path, PairRequest& out) {
  base::ObjectReader r(v, path);
  r.Read("token", out.token).Read("pin", out.pin).Read("name", out.name);
  return r.Finish();
}

// One answer for a code that is unknown, used, expired or whose phone was removed since: the caller
// learns nothing about which.
constexpr std::string_view kHandoffGone =
    "this link has expired \u2014 open it again from the voice help on your phone";

struct ClaimRequest {
  std::string code;
};

base::Result<void> FromJson(const base::Json& v, const std::string& path, ClaimRequest& out) {
  base::ObjectReader r(v, path);
  r.Read("code", out.code);
  return r.Finish();
}

struct RenameRequest {
  std::string name;
};

base::Result<void> FromJson(const base::Json& v, const std::string& path, RenameRequest& out) {
  base::ObjectReader r(v, path);
  r.Read("name", out.name);
  return r.Finish();
}

// A two-colour image (0 light, 1 dark per pixel, row by row) as PNG bytes: a palette image of one
// bit per pixel, which keeps a 512-pixel QR code to a few kilobytes.
base::Result<std::string> encodePNG(const std::vector<uint8_t>& pixels, int width, int height) {
  static const uint8_t kPalette[] = {255, 255, 255, 0, 0, 0};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 2;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), width, kPalette)) {
    std::string why = image.message;
    png_image_free(&image);
    return base::Fail(base::Errorf("png: {}", why));
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), width, kPalette)) {
    std::string why = image.message;
    png_image_free(&image);
    return base::Fail(base::Errorf("png: {}", why));
  }
  out.resize(size);
  return out;
}

// A QR code of `text` at error-correction level M as a 512 x 512 PNG data URL. Every module is the
// same whole number of pixels, centred, so scanners see a regular grid.
base::Result<std::string> qrDataURL(const std::string& text) {
  std::optional<qrcodegen::QrCode> qr;
  try {
    // No ECC boost: the level stays M whatever room the chosen version has left.
    qr.emplace(qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()),
                                                 qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1,
                                                 /*boostEcl=*/false));
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("qr code: {}", e.what()));
  }
  const int modules = qr->getSize() + 2 * kQRQuietModules;
  const int scale = kQRPixels / modules;
  const int offset = (kQRPixels - scale * modules) / 2;
  // The module a pixel row or column falls in; -1 in the margin left by rounding the scale.
  const auto moduleAt = [&](int px) {
    if (px < offset || px >= offset + scale * modules) return -1;
    return (px - offset) / scale - kQRQuietModules;
  };
  std::vector<uint8_t> pixels(static_cast<size_t>(kQRPixels) * kQRPixels, 0);
  for (int y = 0; y < kQRPixels; ++y) {
    const int my = moduleAt(y);
    for (int x = 0; x < kQRPixels; ++x) {
      // getModule answers false outside the symbol, so the quiet zone stays light.
      if (qr->getModule(moduleAt(x), my)) pixels[static_cast<size_t>(y) * kQRPixels + x] = 1;
    }
  }
  auto png = encodePNG(pixels, kQRPixels, kQRPixels);
  if (!png) return base::Fail(png.error());
  return "data:image/png;base64," + base::Base64(*png);
}

}  // namespace

void PairingGroup::Register(Routes& r) {
  r.Handle(On::kPhone, Access::kPublic, "POST /api/pair", this, &PairingGroup::handlePair);
  r.Handle(On::kPhone, Access::kAuthenticated, "POST /api/device/forget", this,
           &PairingGroup::handleForget);
  r.Handle(On::kPhone, Access::kAuthenticated, "POST /api/handoff", this,
           &PairingGroup::handleHandoff);
  r.Handle(On::kPhone, Access::kPublic, "POST /api/handoff/claim", this,
           &PairingGroup::handleHandoffClaim);
  r.Handle(On::kAdmin, Access::kAuthenticated, "POST /api/admin/pair/start", this,
           &PairingGroup::handlePairStart);
  r.Handle(On::kAdmin, Access::kAuthenticated, "POST /api/admin/pair/cancel", this,
           &PairingGroup::handlePairCancel);
  r.Handle(On::kAdmin, Access::kAuthenticated, "GET /api/admin/devices", this,
           &PairingGroup::handleDevices);
  r.Handle(On::kAdmin, Access::kAuthenticated, "DELETE /api/admin/devices/{id}", this,
           &PairingGroup::handleDeleteDevice);
  r.Handle(On::kAdmin, Access::kAuthenticated, "PATCH /api/admin/devices/{id}", this,
           &PairingGroup::handleRenameDevice);
}

void PairingGroup::handlePairStart(http::Request&, http::Response& resp) {
  const config::Snapshot cfg = d_.store.Get();
  const auth::Session session = d_.pairer.Start();
  base::Json urls = base::Json::array();
  for (const netutil::LANAddr& a : d_.host.LANAddrs()) {
    const std::string url =
        fmt::format("http://{}:{}/p/{}", a.ip, cfg->settings.http_port, session.token);
    auto qr = qrDataURL(url);
    if (!qr) continue;
    base::Json link = netutil::ToJson(a);
    link["url"] = url;
    link["secure"] =
        fmt::format("https://{}:{}/#pair={}", a.ip, cfg->settings.https_port, session.token);
    link["qr"] = *qr;
    urls.push_back(std::move(link));
  }
  d_.logf(fmt::format("pairing window opened ({} addresses)", urls.size()));
  base::Json j = base::Json::object();
  j["devices"] = cfg->devices.size();
  j["expires"] = session.expires.Rfc3339();
  j["fingerprint"] = d_.tls.Fingerprint();
  j["ok"] = true;
  j["pin"] = session.pin;
  j["token"] = session.token;
  j["urls"] = urls.empty() ? base::Json(nullptr) : std::move(urls);
  WriteJSON(resp, 200, j);
}

void PairingGroup::handlePairCancel(http::Request&, http::Response& resp) {
  d_.pairer.Cancel();
  WriteJSON(resp, 200, {{"ok", true}});
}

void PairingGroup::handlePair(http::Request& req, http::Response& resp) {
  const std::string ip = remoteHost(req.remote_addr);
  // Before the body is read, so a refused guess costs the caller nothing to find out.
  if (!pair_limit_.Allow(ip)) {
    return WriteErr(resp, 429, "too many attempts \u2014 wait a moment");
  }
  PairRequest body;
  if (auto r = ReadJSON(req, body); !r) return WriteErr(resp, 400, r.error().message());

  if (auto r = d_.pairer.Check(body.token, body.pin); !r) {
    const base::Error& err = r.error();
    // The log keeps the reason, not how many tries are left.
    const std::string reason =
        base::Is(err, auth::kWrongPIN) ? auth::kWrongPIN.message() : err.message();
    d_.logf(fmt::format("pairing refused from {}: {}", base::LogSafe(ip), base::LogSafe(reason)));
    const int status =
        base::Is(err, auth::kExpired) || base::Is(err, auth::kTooManyPINs) ? 410 : 401;
    return WriteErr(resp, status, err.message());
  }

  config::Device device;
  const std::string token = auth::NewDevice(body.name, ip, d_.clock.Now(), device);
  const config::UpdateResult saved = d_.store.Update([&](config::Config& c) -> base::Result<void> {
    if (c.devices.size() >= kMaxDevices) return base::Fail(auth::kTooManyDevices);
    c.devices.push_back(device);
    return {};
  });
  if (!saved.saved()) {
    if (saved.applied()) {
      // The record is live although the file was not written, and the phone never learns its
      // token: take it out again so a refused pairing leaves no device behind.
      (void)d_.store.Update([&](config::Config& c) -> base::Result<void> {
        std::erase_if(c.devices, [&](const config::Device& d) { return d.id == device.id; });
        return {};
      });
    }
    return WriteErr(resp, 409, saved.error()->message());
  }
  d_.logf(fmt::format("paired new device {} ({}) from {}", base::Quote(device.name), device.id,
                      base::LogSafe(ip)));
  base::Json j = base::Json::object();
  j["deviceId"] = device.id;
  j["name"] = device.name;
  j["ok"] = true;
  j["token"] = token;
  WriteJSON(resp, 200, j);
}

void PairingGroup::handleForget(http::Request& req, http::Response& resp) {
  removeDevice(Who(req).device_id);
  WriteJSON(resp, 200, {{"ok", true}});
}

void PairingGroup::handleHandoff(http::Request& req, http::Response& resp) {
  // The authentication in front of this handler accepted exactly this credential.
  auto token = auth::BearerToken(req.headers.Get("Authorization"));
  if (!token) return WriteErr(resp, 401, token.error().message());
  const std::string code = base::RandomToken(kHandoffCodeBytes);
  {
    const base::Time now = d_.clock.Now();
    base::MutexLock lock(&handoff_mu_);
    dropExpiredHandoffsLocked(now);
    while (handoffs_.size() >= kMaxHandoffs) handoffs_.pop_front();
    handoffs_.push_back(Handoff{.code = code, .token = *token, .expires = now.Add(kHandoffLife)});
  }
  d_.logf(fmt::format("device {} is handing its pairing to the secure link",
                      base::LogSafe(Who(req).device_id)));
  WriteJSON(resp, 200, {{"code", code}});
}

void PairingGroup::dropExpiredHandoffsLocked(base::Time now) {
  std::erase_if(handoffs_, [&](const Handoff& h) { return !now.Before(h.expires); });
}

void PairingGroup::handleHandoffClaim(http::Request& req, http::Response& resp) {
  const std::string ip = remoteHost(req.remote_addr);
  // Every claim costs an attempt from the pairing's budget, so codes cannot be guessed any faster
  // than PINs.
  if (!pair_limit_.Allow(ip)) {
    return WriteErr(resp, 429, "too many attempts \u2014 wait a moment");
  }
  ClaimRequest body;
  if (auto r = ReadJSON(req, body); !r) return WriteErr(resp, 400, r.error().message());

  std::string token;
  {
    base::MutexLock lock(&handoff_mu_);
    dropExpiredHandoffsLocked(d_.clock.Now());
    const auto it = std::find_if(handoffs_.begin(), handoffs_.end(), [&](const Handoff& h) {
      return !body.code.empty() && auth::SecretEqual(h.code, body.code);
    });
    if (it != handoffs_.end()) {
      token = it->token;
      handoffs_.erase(it);  // one claim only, whatever follows
    }
  }
  // A phone removed since its code was made hands nothing on.
  const config::Snapshot cfg = d_.store.Get();
  const int at = token.empty() ? -1 : auth::FindDevice(cfg->devices, token);
  if (at < 0) {
    d_.logf(fmt::format("secure link handoff refused from {}", base::LogSafe(ip)));
    return WriteErr(resp, 410, kHandoffGone);
  }
  d_.logf(fmt::format("device {} took its pairing to the secure link from {}",
                      cfg->devices[static_cast<size_t>(at)].id, base::LogSafe(ip)));
  WriteJSON(resp, 200, {{"token", token}});
}

bool PairingGroup::removeDevice(const std::string& id) {
  // A failed file write keeps the removal in memory (the next write carries it), so the token
  // stops working either way.
  const config::UpdateResult r = d_.store.Update([&](config::Config& c) -> base::Result<void> {
    if (std::erase_if(c.devices, [&](const config::Device& d) { return d.id == id; }) == 0) {
      return base::Fail(kNoSuchDevice);
    }
    return {};
  });
  if (!r.applied()) return false;
  d_.logf(fmt::format("device {} removed", base::LogSafe(id)));
  return true;
}

void PairingGroup::handleDevices(http::Request&, http::Response& resp) {
  const config::Snapshot cfg = d_.store.Get();
  base::Json devices = base::Json::array();
  for (const config::Device& d : cfg->devices) {
    base::Json e = base::Json::object();
    e["id"] = d.id;
    e["name"] = d.name;
    e["created"] = d.created.Rfc3339();
    e["lastSeen"] = d.last_seen.Rfc3339();
    e["lastIP"] = d.last_ip;
    devices.push_back(std::move(e));
  }
  base::Json j = base::Json::object();
  j["devices"] = std::move(devices);
  j["pairing"] = d_.pairer.Current().has_value();
  WriteJSON(resp, 200, j);
}

void PairingGroup::handleDeleteDevice(http::Request& req, http::Response& resp) {
  if (!removeDevice(req.Param("id"))) return WriteErr(resp, 404, kNoSuchDevice.message());
  WriteJSON(resp, 200, {{"ok", true}});
}

void PairingGroup::handleRenameDevice(http::Request& req, http::Response& resp) {
  RenameRequest body;
  const bool decoded = ReadJSON(req, body).has_value();
  const std::string name(base::TrimSpace(body.name));
  if (!decoded || name.empty() || base::RuneCount(body.name) > kMaxDeviceNameRunes) {
    return WriteErr(resp, 400, "name must be 1-40 characters");
  }
  const std::string id = req.Param("id");
  const config::UpdateResult r = d_.store.Update([&](config::Config& c) -> base::Result<void> {
    bool found = false;
    for (auto& d : c.devices) {
      if (d.id == id) {
        d.name = name;
        found = true;
      }
    }
    if (!found) return base::Fail(kNoSuchDevice);
    return {};
  });
  // A failed file write is not the caller's concern: the new name is live and the next write
  // carries it.
  if (!r.applied()) return WriteErr(resp, 404, kNoSuchDevice.message());
  WriteJSON(resp, 200, {{"ok", true}});
}

}  // namespace emberslate::server

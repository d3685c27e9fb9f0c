// PrivateKey::fromPkcs11: keys that never leave a token, reached through
// OpenSSL's "pkcs11" engine (Debian's libengine-pkcs11-openssl). The engine
// API is deprecated in OpenSSL 3; it is still the one Debian ships for
// PKCS#11, hence the warnings are switched off for this file alone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/ui.h>

#include "secret_text.hpp"
#include "signing/elf_signer.hpp"
#include "signing/quiet_standard_error.hpp"
#include "signing/signer_material.hpp"

namespace zy::codesign {

namespace {

// A UI whose every prompt fails: the engine must take the PIN it was given
// and never ask for one on the terminal.
struct NoPromptUi {
  NoPromptUi() : method(UI_create_method("zycodesign: no prompts")) {
    if (method == nullptr ||
        UI_method_set_reader(method, [](UI*, UI_STRING*) { return -1; }) != 0) {
      throw SigningError("cannot set up the PKCS#11 engine: " + opensslErrorText());
    }
  }
  ~NoPromptUi() { UI_destroy_method(method); }
  NoPromptUi(const NoPromptUi&) = delete;
  NoPromptUi& operator=(const NoPromptUi&) = delete;
  UI_METHOD* method;
};

void control(ENGINE* engine, const char* command, const std::string& value) {
  if (ENGINE_ctrl_cmd_string(engine, command, value.c_str(), 0) != 1) {
    throw SigningError(std::string("the PKCS#11 engine refused ") + command + ": " +
                       opensslErrorText());
  }
}

}  // namespace

PrivateKey PrivateKey::fromPkcs11(const std::string& uri, const std::string& module,
                                  const std::string* pin) {
  // The engine and the module print their own lines, the URI with its
  // pin-value among them; what failed is taken from OpenSSL's error queue.
  const QuietStandardError quiet;
  const std::string shownUri = withoutPinValue(uri);
  ENGINE_load_builtin_engines();
  ENGINE* found = ENGINE_by_id("pkcs11");  // a structural reference, ours
  if (found == nullptr) {
    throw SigningError(
        "PKCS#11 keys need OpenSSL's pkcs11 engine (Debian package libengine-pkcs11-openssl): " +
        opensslErrorText());
  }
  // MODULE_PATH must be set before the engine is initialised. Without it
  // Debian's engine loads p11-kit's proxy, which reaches every module that
  // p11-kit is configured with.
  if (!module.empty()) {
    try {
      control(found, "MODULE_PATH", module);
    } catch (...) {
      ENGINE_free(found);
      throw;
    }
  }
  if (ENGINE_init(found) != 1) {
    const std::string detail = opensslErrorText();
    ENGINE_free(found);
    throw SigningError("the PKCS#11 module " + (module.empty() ? "of p11-kit" : module) +
                       " cannot be loaded: " + detail);
  }
  foundation::openssl::InitialisedEngine engine(found);  // both references owned from here
  if (pin != nullptr) {
    control(engine.get(), "PIN", *pin);
  }
  const NoPromptUi ui;
  foundation::openssl::UniquePtr<EVP_PKEY> key(
      ENGINE_load_private_key(engine.get(), uri.c_str(), ui.method, nullptr));
  if (!key) {
    const std::string detail = opensslErrorText();
    if (pin == nullptr && uri.find("pin-value=") == std::string::npos) {
      throw SigningError("no key " + shownUri + " in the PKCS#11 tokens (a PIN may be needed: " +
                         "--key-pass-file FILE or --key-pass-env VARIABLE): " + detail);
    }
    throw SigningError("no key " + shownUri + " in the PKCS#11 tokens: " + detail);
  }
  return PrivateKey(std::move(key), std::move(engine));
}

}  // namespace zy::codesign

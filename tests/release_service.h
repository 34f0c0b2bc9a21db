// The tests' own release service for the updater: a fake curl on the sandbox's PATH that
// serves files by address, and release files signed with a key the test makes.
#pragma once
#include <sodium.h>

#include <filesystem>
#include <string>

#include "sandbox_env.h"

namespace sandbox {

inline const std::string kApi = "https://api.test", kFiles = "https://files.test";
// The release file of this build's processor, named as scripts/appimage names the image
// it makes, and the one of the other processor.
inline const std::string kAssetName = std::filesystem::path(ORVANE_APPIMAGE).filename().string();
inline const std::string kOtherAssetName =
    kAssetName == "orvane-linux-x86_64.AppImage" ? "orvane-linux-aarch64.AppImage" : "orvane-linux-x86_64.AppImage";
inline const std::string kFilePath = "/tevrin/orvane/releases/download/v2.0/" + kAssetName;

struct ReleaseService {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    std::string key_hex, web;

    // Makes the key pair and puts the fake curl on env's PATH. Serves
    // answers/web/<address with '/' and ':' as '_'> into --output, or fails as curl --fail
    // does on an HTTP error.
    void start_service(Env& env) {
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        key_hex = hex(pk, sizeof pk);
        web = env.root + "/answers/web";
        fs::create_directories(web);
        env.fake("curl");
        env.answer_script("curl",
                          "out=; url=; prev=\n"
                          "for a in \"$@\"; do case \"$prev\" in --output) out=\"$a\";; --url) url=\"$a\";; esac; prev=\"$a\"; done\n"
                          "f=\"$FAKE_DIR/web/$(printf '%s' \"$url\" | tr '/:' '__')\"\n"
                          "[ -f \"$f\" ] || exit 22\n"
                          "cat \"$f\" > \"$out\"\n");
    }

    static std::string hex(const unsigned char* b, size_t n) {
        std::string s(2 * n + 1, '\0');
        sodium_bin2hex(s.data(), s.size(), b, n);
        s.pop_back();
        return s;
    }
    void serve(const std::string& url, const std::string& body) {
        std::string name = url;
        for (char& c : name)
            if (c == '/' || c == ':') c = '_';
        testutil::write_text(web + "/" + name, body);
    }
    void serve_release(const std::string& tag, const std::string& commit, const std::string& extra = "") {
        serve(kApi + "/repos/tevrin/orvane/releases/latest", "{\"url\": \"x\", \"tag_name\": \"" + tag + "\"" + extra + "}");
        serve(kApi + "/repos/tevrin/orvane/git/ref/tags/" + tag,
              "{\"ref\":\"refs/tags/" + tag + "\",\"object\":{\"sha\":\"" + commit + "\",\"type\":\"commit\"}}");
    }
    std::string sign(const std::string& body, const unsigned char* key) {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(), key);
        return std::string(reinterpret_cast<char*>(sig), sizeof sig);
    }
    // A newer release v2.0 of commit commit whose file is body, signed with the test key.
    void serve_signed_release(const std::string& body, const std::string& commit) {
        serve_release("v2.0", commit);
        serve(kFiles + kFilePath, body);
        serve(kFiles + kFilePath + ".sig", sign(body, sk));
    }
};

}  // namespace sandbox

// Test support: a test certificate authority made with openssl, and the scriptable HTTPS server
// of https_test_server.py on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace vormel::testing {

// A certificate authority and a server certificate for 127.0.0.1 and localhost signed by it;
// made once per process.
struct TestPki {
    std::filesystem::path ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    static const TestPki& shared();
};

class HttpsServer {
  public:
    // kPlain serves plain HTTP: the place an https URL must never be redirected to. kSilent takes
    // every connection and never reads or answers it: a TLS handshake that never ends; its
    // requests() are one {"connected": true} per connection.
    enum class Transport { kTls, kPlain, kSilent };
    explicit HttpsServer(Transport transport = Transport::kTls);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path) const;
    // Replaces the routes (see https_test_server.py); seen by the next request.
    void set_routes(const nlohmann::json& routes);
    // Every request so far: {"path": ..., "range": ..., "authorization": ...} (null when absent).
    std::vector<nlohmann::json> requests() const;

  private:
    TempDir dir_;
    Transport transport_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The whole reply, head and body, to a plain HTTP/1.0 GET of `path` on 127.0.0.1:`port`, sent over
// a bare socket: shows that a plain server answers without any client of the program.
std::string plain_get(int port, std::string_view path);

// A port on 127.0.0.1 where nothing listens (taken and released at once).
int unused_port();

// Deterministic content of `size` bytes that differs with `seed`.
std::string pattern_bytes(std::size_t size, unsigned seed);

}  // namespace vormel::testing

#include "support/https_test_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vormel::testing {

namespace fs = std::filesystem;

namespace {

void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

fs::path server_script() {
    const char* source = std::getenv("VORMEL_SOURCE_DIR");
    if (source == nullptr)
        throw std::runtime_error("VORMEL_SOURCE_DIR is not set");
    return fs::path(source) / "tests/support/https_test_server.py";
}

}  // namespace

const TestPki& TestPki::shared() {
    static TempDir dir;
    static const TestPki pki = [] {
        const fs::path d = dir.path();
        TestPki made{d / "ca.pem", d / "server.pem", d / "server.key"};
        const std::string q = "'" + d.string() + "'";
        write_file(d / "ext.cnf",
                   "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
        run_or_throw("cd " + q +
                     " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                     " -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Vormel Test CA'"
                     " -addext basicConstraints=critical,CA:TRUE"
                     " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
                     " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                     " -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null"
                     " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
                     " -CAcreateserial -out server.pem -days 2 -extfile ext.cnf 2>/dev/null");
        return made;
    }();
    return pki;
}

HttpsServer::HttpsServer(Transport transport) : transport_(transport) {
    const bool tls = transport == Transport::kTls;
    const bool silent = transport == Transport::kSilent;
    const TestPki& pki = TestPki::shared();
    set_routes(nlohmann::json::object());
    write_file(dir_.path() / "log.jsonl", "");
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    const std::string script = server_script().string();
    const std::string config = (dir_.path() / "routes.json").string();
    const std::string log = (dir_.path() / "log.jsonl").string();
    std::vector<std::string> args = {"/usr/bin/python3",
                                     script,
                                     silent ? "silent"
                                     : tls  ? pki.cert_file.string()
                                            : "-",
                                     tls ? pki.key_file.string() : "-",
                                     config,
                                     log};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start the test server");
    }
    FILE* out = fdopen(pipe_fds[0], "r");
    char line[64] = {};
    const bool got = out != nullptr && std::fgets(line, sizeof line, out) != nullptr &&
                     std::sscanf(line, "PORT %d", &port_) == 1;
    if (out != nullptr)
        std::fclose(out);
    if (!got) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the test server did not report its port");
    }
}

HttpsServer::~HttpsServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string HttpsServer::url(std::string_view path) const {
    std::string out = transport_ == Transport::kPlain ? "http" : "https";
    out += "://127.0.0.1:";
    out += std::to_string(port_);
    out += path;
    return out;
}

void HttpsServer::set_routes(const nlohmann::json& routes) {
    const fs::path config = dir_.path() / "routes.json";
    const fs::path temporary = dir_.path() / "routes.json.tmp";
    write_file(temporary, nlohmann::json{{"routes", routes}}.dump());
    fs::rename(temporary, config);
}

std::vector<nlohmann::json> HttpsServer::requests() const {
    // The server may be writing a line right now: only lines already ended count.
    const std::string text = read_file(dir_.path() / "log.jsonl");
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end > start)
            out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    return out;
}

std::string plain_get(int port, std::string_view path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    const std::string request = "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t put = write(fd, request.data() + sent, request.size() - sent);
        if (put <= 0)
            break;
        sent += static_cast<std::size_t>(put);
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return reply;
}

int unused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot find an unused port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& c : out) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

}  // namespace vormel::testing

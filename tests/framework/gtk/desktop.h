// Running an application on the real GTK backend inside a desktop test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "framework/builder.h"
#include "framework/gtk/gtk_backend.h"

namespace vormel::framework::test_support {

// An asset table made in the test from path -> text.
class TestAssets {
  public:
    explicit TestAssets(std::initializer_list<std::pair<std::string, std::string>> files) {
        for (const auto& [path, text] : files) {
            paths_.push_back(path);
            std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
            std::size_t size = out.size();
            EXPECT_TRUE(BrotliEncoderCompress(
                BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
                reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
            out.resize(size);
            blobs_.push_back(std::move(out));
        }
        for (std::size_t i = 0; i < paths_.size(); ++i)
            files_.push_back({paths_[i], blobs_[i]});
    }
    AssetTable table() const { return {files_, ""}; }

  private:
    std::vector<std::string> paths_;
    std::vector<std::vector<std::uint8_t>> blobs_;
    std::vector<EmbeddedAsset> files_;
};

// Values the page or the main thread hands to the test thread.
template <class T>
class Mailbox {
  public:
    void put(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    // The next value, or nullopt after `limit`.
    std::optional<T> take(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return next_ < values_.size(); }))
            return std::nullopt;
        return values_[next_++];
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
    std::size_t next_ = 0;
};

// Polls `holds` until it is true or `limit` passes; whether it came true.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A context for tests: version 0.1.6, every framework command allowed except those listed.
inline Context test_context(AssetTable assets, std::vector<std::string> refused = {}) {
    Context context;
    context.product_name = "Vormel";
    context.version = "0.1.6";
    context.bundle_identifier = "com.quenstrallow.vormel";
    context.assets = assets;
    context.access_check = [refused](std::string_view, std::string_view key) {
        return std::find(refused.begin(), refused.end(), key) == refused.end();
    };
    return context;
}

// Runs the builder on a new GTK backend until the application exits; a run that takes longer
// than `limit` is ended with exit code 124 and fails the test.
inline int run_on_gtk(Builder& builder, RunEventCallback on_event = {},
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::optional<App> app;
    std::thread watchdog;
    auto callback = [&](App handle, RunEvent& event) {
        if (event.kind == RunEvent::Kind::Ready) {
            watchdog = std::thread([&, handle] {
                std::unique_lock lock(mutex);
                if (!finished.wait_for(lock, limit, [&] { return done; })) {
                    ADD_FAILURE() << "the application did not exit in time";
                    handle.exit(124);
                }
            });
        }
        if (on_event)
            on_event(handle, event);
    };
    const int code = builder.run(callback);
    {
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    }
    if (watchdog.joinable())
        watchdog.join();
    return code;
}

inline Builder gtk_builder() {
    auto backend = gtk::create_backend();
    if (!backend)
        throw std::runtime_error(backend.error());
    return Builder(*backend);
}

}  // namespace vormel::framework::test_support

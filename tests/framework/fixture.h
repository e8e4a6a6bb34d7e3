// An application on the headless backend, driven from the test thread (the main thread).
#pragma once

#include <memory>

#include "framework/app.h"
#include "framework/headless/headless.h"

namespace vormel::framework::test_support {

struct HeadlessApp {
    explicit HeadlessApp(Context context = {}, CommandHandler handler = {})
        : backend(std::make_shared<headless::HeadlessBackend>()),
          app(App::create(backend, std::move(context), std::move(handler))) {}

    Window window(const std::string& label) {
        WindowOptions options;
        options.label = label;
        auto built = app.create_window(options);
        if (!built)
            throw std::runtime_error(built.error());
        return *built;
    }

    std::shared_ptr<headless::HeadlessBackend> backend;
    App app;
};

}  // namespace vormel::framework::test_support

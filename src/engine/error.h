// The engine's error type: a kind (with the kind string the web UI and the shell read) and the
// message that commands, events and the tray show.
#pragma once

#include <string>
#include <string_view>

namespace vormel::engine {

class EngineError {
  public:
    enum class Kind {
        ModelMissing,
        ModelContract,
        ModelSetup,
        LoadCheckUnavailable,
        MicPermission,
        AxPermission,
        SecureInput,
        NoSpeech,
        CaptureFailed,
        DecodeFailed,
    };

    static EngineError model_missing() { return EngineError(Kind::ModelMissing, {}); }
    static EngineError model_contract(std::string mismatches) {
        return EngineError(Kind::ModelContract, std::move(mismatches));
    }
    static EngineError model_setup(std::string text) {
        return EngineError(Kind::ModelSetup, std::move(text));
    }
    // The program's own model load check helper cannot be run: an incomplete build or install,
    // not a model to download.
    static EngineError load_check_unavailable(std::string text) {
        return EngineError(Kind::LoadCheckUnavailable, std::move(text));
    }
    static EngineError mic_permission() { return EngineError(Kind::MicPermission, {}); }
    static EngineError ax_permission() { return EngineError(Kind::AxPermission, {}); }
    static EngineError secure_input() { return EngineError(Kind::SecureInput, {}); }
    static EngineError no_speech() { return EngineError(Kind::NoSpeech, {}); }
    static EngineError capture_failed(std::string text) {
        return EngineError(Kind::CaptureFailed, std::move(text));
    }
    static EngineError decode_failed(std::string text) {
        return EngineError(Kind::DecodeFailed, std::move(text));
    }

    Kind kind() const { return kind_; }
    // The text carried by ModelContract, ModelSetup, LoadCheckUnavailable, CaptureFailed and
    // DecodeFailed; empty otherwise.
    const std::string& carried() const { return text_; }

    // "model", "helper", "mic", "ax", "secure-input", "empty" or "decode".
    std::string_view kind_str() const {
        switch (kind_) {
            case Kind::ModelMissing:
            case Kind::ModelContract:
            case Kind::ModelSetup:
                return "model";
            case Kind::LoadCheckUnavailable:
                return "helper";
            case Kind::MicPermission:
            case Kind::CaptureFailed:
                return "mic";
            case Kind::AxPermission:
                return "ax";
            case Kind::SecureInput:
                return "secure-input";
            case Kind::NoSpeech:
                return "empty";
            case Kind::DecodeFailed:
                return "decode";
        }
        return "decode";
    }

    // The message; also the error's display text.
    std::string detail() const {
        switch (kind_) {
            case Kind::ModelMissing:
                return "model not downloaded";
            case Kind::ModelContract:
                return "model contract mismatch: " + text_;
            case Kind::MicPermission:
                return "microphone permission not granted";
            case Kind::AxPermission:
                return "accessibility permission not granted";
            case Kind::SecureInput:
                return "secure input is enabled";
            case Kind::NoSpeech:
                return "no speech detected";
            case Kind::ModelSetup:
            case Kind::LoadCheckUnavailable:
            case Kind::CaptureFailed:
            case Kind::DecodeFailed:
                return text_;
        }
        return text_;
    }

    bool operator==(const EngineError&) const = default;

  private:
    EngineError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace vormel::engine

// Inside the updater service.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vormel::framework::update_service {

// Whether `pubkey` reads as a minisign public key.
std::expected<void, std::string> check_public_key(std::string_view pubkey);

}  // namespace vormel::framework::update_service

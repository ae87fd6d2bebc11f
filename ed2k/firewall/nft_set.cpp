// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "firewall/nft_set.h"

#include <nftables/libnftables.h>

#include <utility>

namespace quorvex::ed2k::firewall {

namespace {

// The first line of what nft said, without its line break.
std::string firstLine(const char* text) {
  std::string out = text != nullptr ? text : "";
  if (const std::size_t end = out.find('\n'); end != std::string::npos) out.resize(end);
  return out.empty() ? std::string("nft refused it") : out;
}

}  // namespace

struct NftSet::Context {
  nft_ctx* ctx = nullptr;
  ~Context() {
    if (ctx != nullptr) nft_ctx_free(ctx);
  }
};

NftSet::NftSet(std::unique_ptr<Context> context, std::string target, bool v4) noexcept
    : context_(std::move(context)), target_(std::move(target)), v4_(v4) {}
NftSet::NftSet(NftSet&&) noexcept = default;
NftSet& NftSet::operator=(NftSet&&) noexcept = default;
NftSet::~NftSet() = default;

std::optional<NftSet> NftSet::open(const NftSetName& name, std::string& why) {
  if (name.family != "ip" && name.family != "ip6" && name.family != "inet") {
    why = "--nft-set: the family is ip, ip6 or inet, not " + name.family;
    return std::nullopt;
  }
  if (!isNftName(name.table) || !isNftName(name.set)) {
    why = "--nft-set: not an nftables name: " + (isNftName(name.table) ? name.set : name.table);
    return std::nullopt;
  }
  auto context = std::make_unique<Context>();
  context->ctx = nft_ctx_new(NFT_CTX_DEFAULT);
  if (context->ctx == nullptr) {
    why = "--nft-set: cannot start libnftables";
    return std::nullopt;
  }
  nft_ctx_buffer_output(context->ctx);
  nft_ctx_buffer_error(context->ctx);
  const std::string target = name.family + " " + name.table + " " + name.set;
  if (nft_run_cmd_from_buffer(context->ctx, ("list set " + target).c_str()) != 0) {
    why = "--nft-set " + target + ": " + firstLine(nft_ctx_get_error_buffer(context->ctx));
    return std::nullopt;
  }
  const std::string listing = nft_ctx_get_output_buffer(context->ctx);
  const bool v4 = listing.find("type ipv4_addr") != std::string::npos;
  if (!v4 && listing.find("type ipv6_addr") == std::string::npos) {
    why = "--nft-set " + target + ": the set holds no addresses (type ipv4_addr or ipv6_addr)";
    return std::nullopt;
  }
  if (listing.find("timeout") == std::string::npos) {
    why = "--nft-set " + target + ": the set needs the timeout flag (flags timeout)";
    return std::nullopt;
  }
  return NftSet(std::move(context), target, v4);
}

std::string NftSet::run(const std::string& commands) {
  if (nft_run_cmd_from_buffer(context_->ctx, commands.c_str()) == 0) return {};
  return firstLine(nft_ctx_get_error_buffer(context_->ctx));
}

Failure NftSet::add(std::string_view address, std::chrono::seconds timeout) {
  const AddressFamily family = addressFamily(address);
  if (family == AddressFamily::None) return "not an address: " + std::string(address);
  if ((family == AddressFamily::V4) != v4_) return {};
  const std::string element = "element " + target_ + " { " + std::string(address);
  std::string timeoutPart;
  if (timeout.count() > 0 && timeout <= kLongestTimeout) timeoutPart = " timeout " + nftTimeout(timeout);
  // One transaction: made present, taken away and added with its new timeout, which a plain
  // add would leave as it was.
  return run("add " + element + " }\ndelete " + element + " }\nadd " + element + timeoutPart + " }\n");
}

Failure NftSet::remove(std::string_view address) {
  const AddressFamily family = addressFamily(address);
  if (family == AddressFamily::None) return "not an address: " + std::string(address);
  if ((family == AddressFamily::V4) != v4_) return {};
  const std::string element = "element " + target_ + " { " + std::string(address) + " }\n";
  return run("add " + element + "delete " + element);
}

}  // namespace quorvex::ed2k::firewall

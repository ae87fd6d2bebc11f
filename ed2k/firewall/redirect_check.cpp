// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "firewall/redirect_check.h"

#include <nftables/libnftables.h>

#include <memory>
#include <string_view>

namespace quorvex::ed2k::firewall {

namespace {

// Lists one nftables table as text through libnftables and searches that text for the redirect
// rule. checkRedirect sets a context to buffer output and errors, runs the list command and hands
// the buffered listing to hasRedirect. The buffers belong to the context, so they are read before
// it is freed on return.
struct FreeContext {
  void operator()(nft_ctx* ctx) const noexcept { nft_ctx_free(ctx); }
};

// Whether `listing` has the rule `tcp dport CLIENT redirect to :GATE`, the gate's port not the
// start of a longer number.
bool hasRedirect(std::string_view listing, std::uint16_t clientPort, std::uint16_t gatePort) {
  const std::string rule = "tcp dport " + std::to_string(clientPort) + " redirect to :" + std::to_string(gatePort);
  for (std::size_t at = listing.find(rule); at != std::string_view::npos; at = listing.find(rule, at + 1)) {
    const std::size_t end = at + rule.size();
    // With gate port 466, a rule ending in ":4662" contains the searched text, but the '2' after
    // it rules the match out and the search goes on. The size test comes first because a match may
    // end the listing.
    if (end == listing.size() || listing[end] < '0' || listing[end] > '9') return true;
  }
  return false;
}

}  // namespace

Failure checkRedirect(std::uint16_t clientPort, std::uint16_t gatePort) {
  const std::string what = "no redirect of the client's port " + std::to_string(clientPort) + " to the gate's " +
                           std::to_string(gatePort) + ": ";
  const std::unique_ptr<nft_ctx, FreeContext> ctx(nft_ctx_new(NFT_CTX_DEFAULT));
  if (!ctx) return what + "cannot start libnftables to look for it";
  // Without buffering, libnftables prints to stdout and stderr, and the buffers read below would
  // hold nothing.
  nft_ctx_buffer_output(ctx.get());
  nft_ctx_buffer_error(ctx.get());
  // Ports as numbers, never as service names.
  nft_ctx_output_set_flags(ctx.get(), nft_ctx_output_get_flags(ctx.get()) & ~NFT_CTX_OUTPUT_SERVICE);
  if (nft_run_cmd_from_buffer(ctx.get(), (std::string("list table ip ") + kGateTable).c_str()) != 0) {
    std::string error = nft_ctx_get_error_buffer(ctx.get());
    // nft can add lines that quote the command; the first alone keeps the result to one line.
    if (const std::size_t end = error.find('\n'); end != std::string::npos) error.resize(end);
    if (error.find("No such file or directory") != std::string::npos) {
      return what + "the firewall has no table ip " + kGateTable +
             " (quorvex-gate-firewall apply), so peers that come to the client's port reach it unjudged";
    }
    return what + "cannot read the firewall: " + (error.empty() ? std::string("nft refused") : error);
  }
  if (hasRedirect(nft_ctx_get_output_buffer(ctx.get()), clientPort, gatePort)) return {};
  return what + "the firewall's table ip " + kGateTable +
         " has none, so peers that come to the client's port reach it unjudged";
}

}  // namespace quorvex::ed2k::firewall

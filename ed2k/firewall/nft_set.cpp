// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "firewall/nft_set.h"

#include <nftables/libnftables.h>
#include <simdjson.h>

#include <cstring>
#include <utility>

namespace quorvex::ed2k::firewall {

namespace {

// The first line of what nft said, without its line break.
std::string firstLine(const char* text) {
  std::string out = text != nullptr ? text : "";
  if (const std::size_t end = out.find('\n'); end != std::string::npos) out.resize(end);
  // Never empty, since callers take an empty string for success.
  return out.empty() ? std::string("nft refused it") : out;
}

// From nft's JSON listing of one set: its type (the types of a concatenation joined by " . ")
// and whether it has the timeout flag. False when the listing holds no set.
bool describeSet(const char* json, std::string& type, bool& timeout) {
  namespace dom = simdjson::dom;
  dom::parser parser;
  dom::element root;
  // The string views read below point into the parser's own storage, so what must outlive this
  // function is copied into `type`.
  if (json == nullptr || parser.parse(json, std::strlen(json)).get(root) != simdjson::SUCCESS) return false;
  dom::array items;
  if (root["nftables"].get_array().get(items) != simdjson::SUCCESS) return false;
  for (dom::element item : items) {
    dom::object set;
    // Entries of the listing that are not a set, such as nft's metainfo, are passed over; the
    // first set found decides.
    if (item["set"].get_object().get(set) != simdjson::SUCCESS) continue;
    std::string_view one;
    dom::array several;
    if (set["type"].get_string().get(one) == simdjson::SUCCESS) {
      type = one;
    } else if (set["type"].get_array().get(several) == simdjson::SUCCESS) {
      // A concatenation of ipv4_addr and inet_service gives "ipv4_addr . inet_service", which
      // open() then refuses because it equals neither single address type.
      for (dom::element part : several) {
        if (part.get_string().get(one) != simdjson::SUCCESS) return false;
        type += (type.empty() ? "" : " . ") + std::string(one);
      }
    } else {
      return false;
    }
    dom::array flags;
    // A set without flags has no such array, and `timeout` keeps the caller's false.
    if (set["flags"].get_array().get(flags) == simdjson::SUCCESS) {
      for (dom::element flag : flags)
        timeout = timeout || (flag.get_string().get(one) == simdjson::SUCCESS && one == "timeout");
    }
    return true;
  }
  return false;
}

// The elements as nft writes them between braces, each address with `timeout X` when it has one
// and `timeouts` asks for them.
std::string elementList(const std::vector<NftSet::Element>& elements, bool timeouts) {
  std::string out;
  for (const NftSet::Element& e : elements) {
    if (!out.empty()) out += ", ";
    out += e.address;
    // A timeout of zero or above kLongestTimeout is left out, and the element then gets whatever
    // default the set itself has.
    if (timeouts && e.timeout.count() > 0 && e.timeout <= kLongestTimeout) out += " timeout " + nftTimeout(e.timeout);
  }
  return out;
}

}  // namespace

// Owns the libnftables context. It is defined here so that the header need not include the
// library's own; the pointer can be null, because open() makes this object before it knows whether
// nft_ctx_new() worked.
struct NftSet::Context {
  nft_ctx* ctx = nullptr;
  ~Context() {
    if (ctx != nullptr) nft_ctx_free(ctx);
  }
};

NftSet::NftSet(std::unique_ptr<Context> context, std::string target, bool v4) noexcept
    : context_(std::move(context)), target_(std::move(target)), v4_(v4) {}
// Defaulted here and not in the header, because destroying a unique_ptr<Context> needs the
// complete type.
NftSet::NftSet(NftSet&&) noexcept = default;
NftSet& NftSet::operator=(NftSet&&) noexcept = default;
NftSet::~NftSet() = default;

std::optional<NftSet> NftSet::open(const NftSetName& name, std::string& why) {
  if (name.family != "ip" && name.family != "ip6" && name.family != "inet") {
    why = "--nft-set: the family is ip, ip6 or inet, not " + name.family;
    return std::nullopt;
  }
  // The names are pasted into command text for nft, so they must pass this check before any
  // command is built.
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
  // Without buffering, libnftables writes to the standard streams; the listing and the error texts
  // are read back from these buffers.
  nft_ctx_buffer_output(context->ctx);
  nft_ctx_buffer_error(context->ctx);
  const std::string target = name.family + " " + name.table + " " + name.set;
  // The set as JSON, without its elements (a set of a million bans would list them all).
  nft_ctx_output_set_flags(context->ctx, NFT_CTX_OUTPUT_JSON | NFT_CTX_OUTPUT_TERSE);
  // For family inet, table gate and set bans this runs "list set inet gate bans". The JSON and
  // terse flags serve this one listing and are cleared right after it.
  const int listed = nft_run_cmd_from_buffer(context->ctx, ("list set " + target).c_str());
  nft_ctx_output_set_flags(context->ctx, 0);
  if (listed != 0) {
    why = "--nft-set " + target + ": " + firstLine(nft_ctx_get_error_buffer(context->ctx));
    return std::nullopt;
  }
  std::string type;
  bool timeout = false;
  if (!describeSet(nft_ctx_get_output_buffer(context->ctx), type, timeout)) {
    why = "--nft-set " + target + ": nft did not describe the set";
    return std::nullopt;
  }
  // Exactly one address type is accepted, and it decides which family add() and remove() later let
  // through.
  const bool v4 = type == "ipv4_addr";
  if (!v4 && type != "ipv6_addr") {
    why = "--nft-set " + target + ": the set holds no addresses (type ipv4_addr or ipv6_addr), but " + type;
    return std::nullopt;
  }
  if (!timeout) {
    why = "--nft-set " + target + ": the set needs the timeout flag (flags timeout)";
    return std::nullopt;
  }
  return NftSet(std::move(context), target, v4);
}

std::string NftSet::run(const std::string& commands) {
  if (nft_run_cmd_from_buffer(context_->ctx, commands.c_str()) == 0) return {};
  // firstLine() copies the text, as the buffer belongs to the context and the next command
  // replaces it.
  return firstLine(nft_ctx_get_error_buffer(context_->ctx));
}

Failure NftSet::add(std::string_view address, std::chrono::seconds timeout) {
  return add(std::vector<Element>{{std::string(address), timeout}});
}

Failure NftSet::remove(std::string_view address) { return remove(std::vector<Element>{{std::string(address), {}}}); }

Failure NftSet::add(const std::vector<Element>& elements) {
  std::vector<Element> mine;
  for (const Element& e : elements) {
    const AddressFamily family = addressFamily(e.address);
    // One text that is no address ends the call before any command runs, so nothing of the list is
    // made.
    if (family == AddressFamily::None) return "not an address: " + e.address;
    // Keeps an element when its family is the set's: for an IPv4 set (v4_ true) an IPv6 address
    // gives false == true and is skipped.
    if ((family == AddressFamily::V4) == v4_) mine.push_back(e);
  }
  // With none of the set's family left, the answer is success and no transaction is run; nft would
  // not accept empty braces.
  if (mine.empty()) return {};
  const std::string element = "element " + target_ + " { ";
  // For the add and delete steps, which need no timeouts. The first add makes sure that the delete
  // finds each element, since deleting an absent one would fail the whole transaction.
  const std::string plain = elementList(mine, false);
  // One transaction: made present, taken away and added with their new timeouts, which a plain
  // add would leave as they were.
  return run("add " + element + plain + " }\ndelete " + element + plain + " }\nadd " + element +
             elementList(mine, true) + " }\n");
}

Failure NftSet::remove(const std::vector<Element>& elements) {
  std::vector<Element> mine;
  for (const Element& e : elements) {
    const AddressFamily family = addressFamily(e.address);
    if (family == AddressFamily::None) return "not an address: " + e.address;
    if ((family == AddressFamily::V4) == v4_) mine.push_back(e);
  }
  if (mine.empty()) return {};
  const std::string element = "element " + target_ + " { " + elementList(mine, false) + " }\n";
  // The add comes first so that removing an absent address succeeds: the element is there by the
  // time of the delete, and both happen in one transaction, so it is never seen in the set in
  // between.
  return run("add " + element + "delete " + element);
}

}  // namespace quorvex::ed2k::firewall

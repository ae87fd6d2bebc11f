// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// quorvex-ed2k gate: the gatekeeper in front of an ed2k client's TCP port.
#include <sys/resource.h>
#include <unistd.h>
#include <utf8.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/signal_set.hpp>
#include <cctype>
#include <charconv>
#include <csignal>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/client_hash.h"
#include "command/commands.h"
#include "command/config_file.h"
#include "gate/gate.h"
#include "metrics/http_endpoint.h"
#include "net/sockets.h"
#include "posix/write_all.h"
#include "quorvex_catalog.h"
#ifdef QUORVEX_ED2K_NFT
#include "firewall/ban_forwarder.h"
#include "firewall/redirect_check.h"
#endif

namespace quorvex::ed2k {

namespace {

using asio::ip::tcp;

constexpr std::size_t kMaxConnectionsLimit = 1'000'000;
constexpr long long kMaxIdleSeconds = 7LL * 24 * 3600;

// The gate's own messages, one whole line per write, from whichever thread says them.
void say(const std::string& message) { writeAll(STDERR_FILENO, "quorvex-ed2k gate: " + message + "\n"); }

// "IP:PORT", with an IPv6 address in brackets; the port is digits only.
std::optional<tcp::endpoint> parseEndpoint(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  if (!std::isdigit(static_cast<unsigned char>(*first))) return std::nullopt;
  unsigned port = 0;
  const auto [stop, error] = std::from_chars(first, last, port);
  if (error != std::errc() || stop != last || port > 65535) return std::nullopt;
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

// True when connecting to `forward` would reach the gate's own `listen` socket.
bool listenCovers(const tcp::endpoint& listen, const tcp::endpoint& forward) {
  if (listen.port() != forward.port()) return false;
  if (listen.address() == forward.address()) return true;
  if (!listen.address().is_unspecified()) return false;
  // A wildcard takes every address of this host of its family (IPv6 takes IPv4 too).
  if (listen.address().is_v4() && !forward.address().is_v4()) return false;
  if (forward.address().is_loopback()) return true;
  asio::io_context io;
  asio::ip::udp::socket probe(io);
  std::error_code ec;
  probe.open(forward.address().is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
  if (!ec) probe.bind(asio::ip::udp::endpoint(forward.address(), 0), ec);
  return !ec;  // only an address of this host can be bound to
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "" when `label` is one of the library's labels, else the message, with the labels it may have
// meant (or all of them, when none is close).
Failure checkLabel(const std::string& label) {
  std::vector<std::string> close;
  const std::string want = lowered(label);
  for (std::size_t known = 0; known < QVZ_LABEL_COUNT; ++known) {
    const std::string text = gate::labelText(qvz_label_text(known));
    if (text == label) return {};
    const std::string low = lowered(text);
    if (low.find(want) != std::string::npos || want.find(low) != std::string::npos || editDistance(low, want) <= 3) {
      close.push_back(text);
    }
  }
  std::string message = "\"" + label + "\" is no label of the library; ";
  if (close.empty()) {
    message += "the labels are:";
    for (std::size_t known = 0; known < QVZ_LABEL_COUNT; ++known)
      close.push_back(gate::labelText(qvz_label_text(known)));
  } else {
    message += close.size() == 1 ? "did you mean" : "close ones:";
  }
  for (std::size_t i = 0; i < close.size(); ++i) message += (i == 0 ? " \"" : ", \"") + close[i] + "\"";
  return message;
}

// An option that takes one of `names` into an enum, its default the value the field holds.
template <typename Enum>
CLI::Option* addChoice(CLI::App& app, const std::string& name, Enum& field,
                       const std::vector<std::pair<std::string, Enum>>& names, const std::string& help) {
  std::vector<std::string> spellings;
  std::string type;
  std::string current;
  for (const auto& [spelling, value] : names) {
    spellings.push_back(spelling);
    type += (type.empty() ? "" : "|") + spelling;
    if (value == field) current = spelling;
  }
  const std::map<std::string, Enum> map(names.begin(), names.end());
  return app.add_option(name, field, help)
      ->transform(CLI::CheckedTransformer(map).description(""))
      // A transform goes before those added earlier: the spelling is checked first.
      ->transform(CLI::IsMember(spellings).description(""))
      ->type_name(type)
      ->default_str(current);
}

// What the gate holds beside its peers: listening sockets, event loops, the log, the ban file,
// the metrics endpoint and its scrapers.
constexpr std::size_t kOwnDescriptors = 64;

// Two descriptors per relayed peer: the soft limit is raised as far as the hard one allows, and a
// hard limit below what `maxConnections` needs is said in one line (the connections past it are
// refused as their accept fails).
void raiseDescriptorLimit(std::size_t maxConnections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const std::size_t needed = 2 * maxConnections + kOwnDescriptors;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
    say("the hard descriptor limit is " + std::to_string(limit.rlim_max) + ", below the " + std::to_string(needed) +
        " that --max-connections " + std::to_string(maxConnections) +
        " needs (two a relayed peer): raise it (LimitNOFILE= in the unit, ulimit -Hn) or lower --max-connections");
  }
}

// What the command line gives beyond the gate's own options.
struct GateCommandLine {
  gate::GateOptions options;
  std::vector<std::string> ban;
  std::vector<std::string> allow;
  std::vector<std::string> allowFiles;
  std::string log;
  ClientHashOptions client;
  std::optional<tcp::endpoint> metrics;
  std::vector<std::string> nftSet;  // FAMILY TABLE SET
  // --print-config: the options given (in the file or on the command line), by long name, with
  // what they were given.
  bool printConfig = false;
  struct Given {
    std::string name;
    std::vector<std::string> values;
    bool flag = false;  // a bool, printed bare
  };
  std::vector<Given> given;
};

// A TOML basic string: quoted, the quote, the backslash and the control characters escaped.
std::string tomlString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kDigits[u >> 4];
      out += kDigits[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The configuration as the gate has read it, one `key = value` a line in the file's own format:
// each option given, the two endpoints as the gate took them (so that a script reading them needs
// no parser of its own).
std::string printedConfig(const GateCommandLine& line) {
  std::string out;
  for (const auto& [name, values, flag] : line.given) {
    if (name == "config" || name == "print-config") continue;
    out += name + " = ";
    const gate::GateOptions& o = line.options;
    if (name == "listen" || name == "forward") {
      out += tomlString(net::endpointText(name == "listen" ? o.listen : o.forward));
    } else if (name == "check") {  // the choices by their names, not as the enum's numbers
      out += tomlString(o.check == gate::Check::Hard ? "hard" : "soft");
    } else if (name == "obfuscated") {
      out += tomlString(o.obfuscated == gate::ObfuscatedStreams::Refuse ? "refuse" : "forward");
    } else if (flag) {
      out += values.front();
    } else if (values.size() == 1) {
      out += tomlString(values.front());
    } else {
      out += '[';
      for (std::size_t i = 0; i < values.size(); ++i) out += (i == 0 ? "" : ", ") + tomlString(values[i]);
      out += ']';
    }
    out += '\n';
  }
  return out;
}

#ifdef QUORVEX_ED2K_NFT
// The set the bans are handed to, checked before the gate starts; the gate's ban store tells it
// of each address ban.
Failure forwardBans(const std::vector<std::string>& names, std::unique_ptr<firewall::BanForwarder>& forwarder,
                    gate::GateOptions& options) {
  std::string why;
  std::optional<firewall::NftSet> set = firewall::NftSet::open({names[0], names[1], names[2]}, why);
  if (!set) return why;
  // An allowed address is let in by the gate whatever its bans, so the firewall must not drop it.
  const gate::AllowList& allow = options.allow;
  forwarder = std::make_unique<firewall::BanForwarder>(
      std::move(*set), say, firewall::BanForwarder::kDefaultCapacity,
      [&allow](const gate::PeerKey& address) { return allow.allowsAddress(address); });
  firewall::BanForwarder& to = *forwarder;
  options.banObserver.banned = [&to](const gate::PeerKey& address, gate::WallClock::time_point until) {
    to.add(address, until);
  };
  options.banObserver.lifted = [&to](const gate::PeerKey& address) { to.remove(address); };
  options.banObserver.inForce = [&to](std::vector<std::pair<gate::PeerKey, gate::WallClock::time_point>> bans) {
    to.addInForce(std::move(bans));
  };
  return {};
}
#endif

int runGate(GateCommandLine& line) {
  const auto fail = [](const std::string& why) {
    say(why);
    return kUsageError;
  };
  gate::GateOptions& options = line.options;
  if (options.forward.port() == 0) return fail("--forward wants the client's port, not 0");
  if (listenCovers(options.listen, options.forward)) {
    return fail("--forward " + net::endpointText(options.forward) + " is the gate's own --listen " +
                net::endpointText(options.listen) + ": each peer would be sent back to the gate");
  }
  std::vector<std::u16string> labels;
  for (const std::string& label : line.ban) {
    if (!utf8::is_valid(label.begin(), label.end())) return fail("--ban: not UTF-8: " + label);
    if (Failure why = checkLabel(label); !why.empty()) return fail("--ban: " + why);
    std::u16string wide;
    utf8::utf8to16(label.begin(), label.end(), std::back_inserter(wide));
    labels.push_back(std::move(wide));
  }
  options.policy = gate::BanPolicy(std::move(labels));
  for (const std::string& entry : line.allow) {
    if (Failure why = options.allow.add(entry); !why.empty()) return fail("--allow: " + why);
  }
  for (const std::string& file : line.allowFiles) {
    if (Failure why = options.allow.addFile(file); !why.empty()) return fail("--allow-file: " + why);
  }
  ClientHash client;
  if (Failure failed = resolveClientHash(line.client, client); !failed.empty()) return fail(failed);
  if (!client.warning.empty()) say(client.warning);
  options.clientHash = client.hash;
  if (line.printConfig) return writeAll(STDOUT_FILENO, printedConfig(line)) ? kAllGood : kSomeBad;

  // The signals are the gate's from here on: one that comes while a long ban file is read is
  // taken once the gate runs (SIGHUP and SIGUSR1 would otherwise end it).
  asio::io_context io(1);
  asio::signal_set signals(io, SIGTERM, SIGINT, SIGHUP);
  signals.add(SIGUSR1);
  raiseDescriptorLimit(options.maxConnections);
  // A log reader that went away must not end the gate, nor a file size limit: writes then fail,
  // and are said and counted.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  gate::DecisionLog log(line.log, say);
  if (Failure why = log.open(); !why.empty()) return fail(why);

  // Made before the gate and gone after it: the gate counts into them and tells them of bans.
  std::unique_ptr<metrics::GateMetrics> counters;
  if (line.metrics) {
    counters = gate::makeGateMetrics();
    options.metrics = counters.get();
  }
#ifdef QUORVEX_ED2K_NFT
  std::unique_ptr<firewall::BanForwarder> forwarder;
  if (!line.nftSet.empty()) {
    if (Failure why = forwardBans(line.nftSet, forwarder, options); !why.empty()) return fail(why);
  }
#else
  if (!line.nftSet.empty()) return fail("--nft-set: this quorvex-ed2k was built without libnftables");
#endif

  gate::Gate gatekeeper(io, options, log, say);
  // On the gate's first event loop, which it never holds up: see HttpEndpoint.
  std::optional<metrics::HttpEndpoint> endpoint;
  if (line.metrics) {
    endpoint.emplace(io, *line.metrics, [&gatekeeper, &counters] {
      counters->open(gatekeeper.openConnections());
      counters->bans(gatekeeper.bans().size());
      return counters->text();
    });
    if (Failure why = endpoint->start(); !why.empty()) return fail(why);
  }
  if (Failure why = gatekeeper.start(); !why.empty()) return fail(why);
#ifdef QUORVEX_ED2K_NFT
  // Peers that arrive on the client's own port reach the gate only through the firewall's redirect.
  const std::uint16_t listening = gatekeeper.localEndpoint().port();
  if (options.transparent || listening != options.forward.port()) {
    if (Failure why = firewall::checkRedirect(options.forward.port(), listening); !why.empty()) say(why);
  }
#endif
  say("listening on " + net::endpointText(gatekeeper.localEndpoint()) + ", forwarding to " +
      net::endpointText(options.forward) + (options.transparent ? " from each peer's own address" : "") + ", " +
      (options.check == gate::Check::Hard ? "hard" : "soft") + " checks" +
      (client.hash ? ", obfuscated streams judged with the client's hash" : "") +
      (endpoint ? ", counters at http://" + net::endpointText(endpoint->localEndpoint()) + "/metrics" : ""));

  std::function<void(std::error_code, int)> onSignal = [&](std::error_code ec, int number) {
    if (ec) return;
    if (number == SIGHUP || number == SIGUSR1) {
      if (number == SIGHUP) {
        if (Failure why = gatekeeper.reopenLog(); !why.empty()) say(why);
      } else {
        const gate::DecisionLog::Counts counts = log.counts();
        say(std::to_string(gatekeeper.openConnections()) + " connections open, " +
            std::to_string(gatekeeper.bans().size()) + " bans, " + std::to_string(counts.lines) + " decisions (" +
            std::to_string(counts.written) + " written to the log, " + std::to_string(counts.dropped) + " dropped)");
      }
      signals.async_wait(onSignal);
      return;
    }
    say("stopping");
    if (endpoint) endpoint->stop();
    gatekeeper.stop([&] {
      signals.cancel();
      io.stop();
    });
  };
  signals.async_wait(onSignal);
  io.run();
  return gatekeeper.banSaveError().empty() ? kAllGood : kSomeBad;
}

}  // namespace

void addGateCommand(CLI::App& app, RunCommand& run) {
  auto line = std::make_shared<GateCommandLine>();
  gate::GateOptions& options = line->options;
  CLI::App* gate = app.add_subcommand(
      "gate",
      "Stands in front of an ed2k client's TCP port: judges every peer from its hello, forwards the ones it "
      "lets in to the client and refuses the others");
  const auto endpoint = [](std::string name, tcp::endpoint& field) {
    return [name, &field](const std::string& text) {
      const auto parsed = parseEndpoint(text);
      if (!parsed)
        throw CLI::ValidationError(name, "wants IP:PORT (an IPv6 address in brackets), not \"" + text + "\"");
      field = *parsed;
    };
  };
  gate->add_option_function<std::string>("--listen", endpoint("--listen", options.listen),
                                         "IP:PORT where peers connect (port 0: one of the system's choice)")
      ->type_name("IP:PORT")
      ->required();
  gate->add_option_function<std::string>("--forward", endpoint("--forward", options.forward),
                                         "IP:PORT of the client behind the gate")
      ->type_name("IP:PORT")
      ->required();
  gate->add_flag("--transparent", options.transparent,
                 "connect to the client from each peer's own address (IP_TRANSPARENT; needs CAP_NET_ADMIN)");
  addChoice(*gate, "--check", options.check, {{"soft", gate::Check::Soft}, {"hard", gate::Check::Hard}},
            "variant of the nickname and mod-string checks");
  gate->add_option("--ban", line->ban, "refuse and ban only peers with this label (repeatable; default every label)");
  gate->add_option_function<long long>(
          "--ban-seconds", [&options](long long seconds) { options.banTime = std::chrono::seconds(seconds); },
          "how long a ban lasts")
      ->check(CLI::Range(1LL, kMaxBanSeconds))
      ->default_str(std::to_string(options.banTime.count()));
  gate->add_flag("--ban-hash", options.banHash,
                 "ban the user hash of a refused peer as well as its address; a peer chooses its hash, so anyone "
                 "can get another peer's hash banned this way");
  gate->add_option("--ban-file", options.banFile,
                   "keep the bans in this file across restarts (quorvex-ed2k bans changes it while the gate runs)");
  gate->add_option("--max-bans", options.maxBans,
                   "bans held at most; when full, the ban closest to its end makes room for a new one")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100'000'000}))
      ->capture_default_str();
  gate->add_option("--allow", line->allow,
                   "let this peer in whatever its verdicts, logged as allowed: an address, a network "
                   "(ADDRESS/BITS, IPv4 or IPv6) or a user hash (repeatable)")
      ->type_name("ADDR|CIDR|HASH");
  gate->add_option("--allow-file", line->allowFiles,
                   "the same, one a line from this file (# starts a comment; repeatable)")
      ->type_name("FILE");
  gate->add_option("--log", line->log, "write the decision log here (default: standard output; SIGHUP reopens it)");
  addChoice(*gate, "--obfuscated", options.obfuscated,
            {{"forward", gate::ObfuscatedStreams::Forward}, {"refuse", gate::ObfuscatedStreams::Refuse}},
            "what to do with obfuscated streams that cannot be read here (no client hash, or keyed with another "
            "one)");
  addClientHashOptions(*gate, line->client);
  gate->add_option("--max-connections", options.maxConnections, "open connections at most; extra ones are closed")
      ->check(CLI::Range(std::size_t{1}, kMaxConnectionsLimit))
      ->capture_default_str();
  gate->add_option("--max-per-address", options.maxPerAddress,
                   "open connections from one address at most; extra ones are closed")
      ->check(CLI::Range(std::size_t{1}, kMaxConnectionsLimit))
      ->capture_default_str();
  gate->add_option_function<long long>(
          "--idle-seconds", [&options](long long seconds) { options.idleTime = std::chrono::seconds(seconds); },
          "close a relay, or a stream passed unjudged, that carries nothing either way for this long")
      ->check(CLI::Range(1LL, kMaxIdleSeconds))
      ->default_str(std::to_string(options.idleTime.count()));
  gate->add_option("--threads", options.threads,
                   "event loops, each on a thread of its own accepting on the same address; raise it when one "
                   "core is busy all the time judging hellos")
      ->check(CLI::Range(1u, 256u))
      ->capture_default_str();
  gate->add_option_function<std::string>(
          "--metrics",
          [line](const std::string& text) {
            line->metrics = parseEndpoint(text);
            if (!line->metrics)
              throw CLI::ValidationError("--metrics",
                                         "wants IP:PORT (an IPv6 address in brackets), not \"" + text + "\"");
          },
          "serve the gate's counters at http://IP:PORT/metrics (Prometheus text format)")
      ->type_name("IP:PORT");
  gate->add_option("--nft-set", line->nftSet,
                   "also add each address ban to this nftables set (type ipv4_addr or ipv6_addr, flags timeout) "
                   "with the ban's time left, and take it out when the ban is lifted")
      ->expected(3)
      ->type_name("FAMILY TABLE SET");
  gate->add_flag("--print-config", line->printConfig,
                 "print the options as the gate reads them (from --config and the command line), one key = value a "
                 "line, and exit without listening");
  addConfigFile(app, *gate);
  gate->callback([line, gate, &run] {
    for (const CLI::Option* option : gate->get_options()) {
      if (option->count() == 0 || option->get_lnames().empty()) continue;
      const bool flag = option->get_expected_max() == 0;
      std::vector<std::string> values = option->results();
      if (flag) values = {option->as<bool>() ? "true" : "false"};
      line->given.push_back({option->get_lnames().front(), std::move(values), flag});
    }
    run = [line] { return runGate(*line); };
  });
}

}  // namespace quorvex::ed2k

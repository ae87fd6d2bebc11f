// quorvex-ed2k gate: the gatekeeper in front of an ed2k client's TCP port.
#include <sys/resource.h>
#include <utf8.h>

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "command/client_hash.h"
#include "command/commands.h"
#include "command/config_file.h"
#include "gate/gate.h"

namespace quorvex::ed2k {

namespace {

using asio::ip::tcp;

// "IP:PORT", with an IPv6 address in brackets.
std::optional<tcp::endpoint> parseEndpoint(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  unsigned long port = 0;
  try {
    std::size_t used = 0;
    port = std::stoul(text.substr(colon + 1), &used);
    if (used != text.size() - colon - 1 || port > 65535) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return tcp::endpoint(address, static_cast<unsigned short>(port));
}

struct GateArguments {
  std::string listen;
  std::string forward;
  bool transparent = false;
  std::string check = "soft";
  std::vector<std::string> ban;
  long long banSeconds = 3600;
  std::string banFile;
  std::string log;
  std::string obfuscated = "forward";
  ClientHashOptions client;
  std::size_t maxConnections = 1024;
  unsigned threads = 1;
};

// Two descriptors per relayed peer: the soft limit is raised as far as the hard one allows.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int runGate(const GateArguments& args) {
  const auto fail = [](const std::string& why) {
    std::cerr << "quorvex-ed2k gate: " << why << '\n';
    return kUsageError;
  };
  gate::GateOptions options;
  const auto listen = parseEndpoint(args.listen);
  if (!listen) return fail("--listen wants IP:PORT, not " + args.listen);
  const auto forward = parseEndpoint(args.forward);
  if (!forward) return fail("--forward wants IP:PORT, not " + args.forward);
  options.listen = *listen;
  options.forward = *forward;
  options.transparent = args.transparent;
  options.check = args.check == "hard" ? gate::Check::Hard : gate::Check::Soft;
  std::vector<std::u16string> labels;
  for (const std::string& label : args.ban) {
    if (!utf8::is_valid(label.begin(), label.end())) return fail("--ban: not UTF-8: " + label);
    std::u16string wide;
    utf8::utf8to16(label.begin(), label.end(), std::back_inserter(wide));
    labels.push_back(std::move(wide));
  }
  options.policy = gate::BanPolicy(std::move(labels));
  options.banTime = std::chrono::seconds(args.banSeconds);
  options.banFile = args.banFile;
  options.obfuscated = args.obfuscated == "refuse" ? gate::ObfuscatedStreams::Refuse : gate::ObfuscatedStreams::Forward;
  ClientHash client;
  if (Failure failed = resolveClientHash(args.client, client); !failed.empty()) return fail(failed);
  if (!client.warning.empty()) std::cerr << "quorvex-ed2k gate: " << client.warning << '\n';
  options.clientHash = client.hash;
  options.maxConnections = args.maxConnections;
  options.threads = args.threads;

  raiseDescriptorLimit();
  // A log reader that went away must not end the gate; writes then fail and are skipped.
  std::signal(SIGPIPE, SIG_IGN);

  gate::DecisionLog log(args.log);
  if (std::string why = log.open(); !why.empty()) return fail(why);

  asio::io_context io(1);
  gate::Gate gatekeeper(io, options, log,
                        [](const std::string& message) { std::cerr << "quorvex-ed2k gate: " << message << '\n'; });
  if (std::string why = gatekeeper.start(); !why.empty()) return fail(why);
  std::cerr << "quorvex-ed2k gate: listening on " << args.listen << ", forwarding to " << args.forward
            << (args.transparent ? " from each peer's own address" : "") << ", " << args.check << " checks"
            << (client.hash ? ", obfuscated streams judged with the client's hash" : "") << '\n';

  asio::signal_set signals(io, SIGTERM, SIGINT, SIGHUP);
  std::function<void(std::error_code, int)> onSignal = [&](std::error_code ec, int number) {
    if (ec) return;
    if (number == SIGHUP) {
      if (std::string why = gatekeeper.reopenLog(); !why.empty()) std::cerr << "quorvex-ed2k gate: " << why << '\n';
      signals.async_wait(onSignal);
      return;
    }
    std::cerr << "quorvex-ed2k gate: stopping\n";
    gatekeeper.stop([&] {
      signals.cancel();
      io.stop();
    });
  };
  signals.async_wait(onSignal);
  io.run();
  return kAllGood;
}

}  // namespace

void addGateCommand(CLI::App& app, RunCommand& run) {
  auto args = std::make_shared<GateArguments>();
  CLI::App* gate = app.add_subcommand(
      "gate",
      "Stands in front of an ed2k client's TCP port: judges every peer from its hello, forwards the ones it "
      "lets in to the client and refuses the others");
  gate->add_option("--listen", args->listen, "IP:PORT where peers connect")->required();
  gate->add_option("--forward", args->forward, "IP:PORT of the client behind the gate")->required();
  gate->add_flag("--transparent", args->transparent,
                 "connect to the client from each peer's own address (IP_TRANSPARENT; needs CAP_NET_ADMIN)");
  gate->add_option("--check", args->check, "variant of the nickname and mod-string checks")
      ->check(CLI::IsMember({"soft", "hard"}))
      ->capture_default_str();
  gate->add_option("--ban", args->ban, "refuse and ban only peers with this label (repeatable; default every label)");
  gate->add_option("--ban-seconds", args->banSeconds, "how long a ban lasts")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  gate->add_option("--ban-file", args->banFile, "keep the bans in this file across restarts");
  gate->add_option("--log", args->log, "write the decision log here (default: standard output; SIGHUP reopens it)");
  gate->add_option("--obfuscated", args->obfuscated,
                   "what to do with obfuscated streams that cannot be read here (no client hash, or keyed with "
                   "another one)")
      ->check(CLI::IsMember({"forward", "refuse"}))
      ->capture_default_str();
  addClientHashOptions(*gate, args->client);
  gate->add_option("--max-connections", args->maxConnections, "open connections at most; extra ones are closed")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  gate->add_option("--threads", args->threads,
                   "event loops, each on a thread of its own accepting on the same address; raise it when one "
                   "core is busy all the time judging hellos")
      ->check(CLI::Range(1u, 256u))
      ->capture_default_str();
  addConfigFile(app, *gate);
  gate->callback([args, &run] { run = [args] { return runGate(*args); }; });
}

}  // namespace quorvex::ed2k

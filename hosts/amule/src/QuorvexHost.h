// aMule's side of the Quorvex library: loads it at start and judges what each peer says about
// itself at the points where aMule reads it.
//
// amule.conf, section [Quorvex]:
//   Library=PATH     the shared library to load; empty or missing: nothing is judged
//   Check=soft|hard  which variant of the nickname and mod-string checks (default soft)
//   Ban=LABEL,...    the labels that ban a peer; empty: every label does
//
// Each Judge function returns when the library is not loaded or finds nothing to ban. On a banned
// verdict it writes one log line, bans the peer's address with aMule's own ban (two hours: refused
// on TCP in and out and on UDP) and throws a wxString, on which the socket's packet handling
// closes the connection.
#ifndef QUORVEXHOST_H
#define QUORVEXHOST_H

#include <wx/string.h>

#include <cstdint>

class CUpDownClient;

namespace QuorvexHost {

// Reads [Quorvex] from amule.conf and loads the library; one log line whatever the outcome.
void Load();

// A hello (OP_HELLO) or hello answer (OP_HELLOANSWER) that aMule has just read into `client`.
void JudgeHello(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode);

// An extended info packet (OP_EMULEINFO) or its answer (OP_EMULEINFOANSWER).
void JudgeInfo(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode);

// A chat message (OP_MESSAGE) as aMule has decoded it.
void JudgeMessage(CUpDownClient& client, const wxString& message);

}  // namespace QuorvexHost

#endif  // QUORVEXHOST_H

// The configuration of the current Fido network (net.N in the data
// directory) and the link lists of its echo areas.
#ifndef TARN_FIDOPROC_FIDO_CONFIG_H_
#define TARN_FIDOPROC_FIDO_CONFIG_H_

#include <cstdint>
#include <string>

namespace tarn {

// Checks that NETWORKID= names a Fido network, reads its net.N into the Fido
// settings, builds the archiver command prefixes and starts the message
// numbering afresh. An unusable configuration ends the program with one line.
// Needs the start-up configuration and the trace log.
void LoadFidoConfiguration();

// The link list of echo area `area` for network `network`: the value of the
// area's line "network=TAG links..." in <mail directory>\<area>.NET, without
// its first word. Empty when the file, the line or the links are missing.
void AreaLinkList(const std::string& area, int16_t network, std::string& result);

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_CONFIG_H_

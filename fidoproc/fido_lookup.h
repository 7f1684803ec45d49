// Questions about one Fido address against the nodelist files and the
// tables that LoadFidoTables loaded.
#ifndef TARN_FIDOPROC_FIDO_LOOKUP_H_
#define TARN_FIDOPROC_FIDO_LOOKUP_H_

#include <cstdint>
#include <string>

namespace tarn {

// The 24-character field (columns 48-71, trailing blanks removed) of the
// address's line in netlist.K, K being what xgate.zon holds for the address's
// zone; "Missing" when the address is not listed. An address with a zone of
// 0 or below, and an empty netlist file, also answer "Missing": the address
// may come from a foreign message and must not end the program.
std::string NodelistLookup(const std::string& address);

// `result` = the index of the first routing entry whose match pattern fits
// the address (a pattern component of 0 fits anything), or 0.
void FindRoute(const std::string& address, int16_t& result);

// "Y" when the address text equals one of the alias addresses exactly.
std::string IsOwnAlias(const std::string& address);

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_LOOKUP_H_

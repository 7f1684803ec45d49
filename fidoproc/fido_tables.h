// The Fido lookup tables of the current network: its echo areas
// (dbnetcfg.N), this system's alias addresses (xgate.ali) and the routing
// entries (xgate.rou), all in the data directory.
#ifndef TARN_FIDOPROC_FIDO_TABLES_H_
#define TARN_FIDOPROC_FIDO_TABLES_H_

namespace tarn {

// Re-creates AreaTable, AliasTable and RouteTable from their files. A missing
// file is created empty and gives an empty table.
void LoadFidoTables();

}  // namespace tarn

#endif  // TARN_FIDOPROC_FIDO_TABLES_H_

// The network table: net.0 decoded through the temporary list xgate.net, the
// extra slot of define.net, and the first lines of the net.N files.
#ifndef TARN_BBSDATA_NETWORK_TABLE_H_
#define TARN_BBSDATA_NETWORK_TABLE_H_

namespace tarn {

void LoadNetworkTable();
void DecodeNetworkList();
void DecodeNetworkNames();
void LoadNetworkDirectory();

}  // namespace tarn

#endif  // TARN_BBSDATA_NETWORK_TABLE_H_

// The Fido gateway's part of the shared data block.
#ifndef TPURG_BBSDATA_RECORDS_FIDO_DATA_H_
#define TPURG_BBSDATA_RECORDS_FIDO_DATA_H_

struct FidoData {};

#endif  // TPURG_BBSDATA_RECORDS_FIDO_DATA_H_

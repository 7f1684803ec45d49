// The BBS line procedures' part of the shared data block.
#ifndef TPURG_BBSDATA_RECORDS_LINE_DATA_H_
#define TPURG_BBSDATA_RECORDS_LINE_DATA_H_

struct LineData {};

#endif  // TPURG_BBSDATA_RECORDS_LINE_DATA_H_

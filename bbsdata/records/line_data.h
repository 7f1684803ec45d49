// The BBS line procedures' part of the shared data block.
#ifndef TPURG_BBSDATA_RECORDS_LINE_DATA_H_
#define TPURG_BBSDATA_RECORDS_LINE_DATA_H_

#include <string>

struct LineData {
  // `DataDirectory` followed by "\" once the line procedures' path loader has
  // run; empty otherwise. The net.0 decoder puts it before "net.0".
  std::string DataDirectoryPrefix;
};

#endif  // TPURG_BBSDATA_RECORDS_LINE_DATA_H_

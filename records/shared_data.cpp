#include "tarn/records/shared_data.h"

namespace tarn {

SharedDataBlock Shared;

}  // namespace tarn

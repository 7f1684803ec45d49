#include "records/shared_data.h"

SharedDataBlock Shared;

#include "capture/capture_services.h"

namespace tn {

void SelectionAutoCopyService::startSelectionMonitoring()
{
    monitoring_ = true;
}

void SelectionAutoCopyService::stopSelectionMonitoring()
{
    monitoring_ = false;
}

} // namespace tn

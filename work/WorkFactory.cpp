// The work-thread factory: the one place that knows every board family. A new
// family adds its case here and touches no base class.
#include "work/SkribWorkBase.h"

#include "work/SkribWorkVUQ.h"
#include "work/SkribWorkZIW.h"

CSkribWorkBase* CSkribWorkBase::CreateWorkThread(int driverType)
{
    switch (driverType) {
    case DRIVER_ZIW:
        return new CSkribWorkZIW;
    case DRIVER_VUQG:
    case DRIVER_VUQDG:
        return new CSkribWorkVUQ;
    // The other families add their classes here as they arrive: VU (7), KAPD (1, 18, 19), KA (0), MO (2), MOD (4), NE (12).
    default:
        return nullptr;
    }
}

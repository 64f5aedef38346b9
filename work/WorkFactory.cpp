// The work-thread factory: the one place that knows every board family. A new
// family adds its case here and touches no base class.
#include "work/SkribWorkBase.h"

#include "work/SkribWorkKAPD.h"
#include "work/SkribWorkMO.h"
#include "work/SkribWorkMOD.h"
#include "work/SkribWorkNE.h"
#include "work/SkribWorkVU.h"
#include "work/SkribWorkVUQ.h"
#include "work/SkribWorkZIW.h"

CSkribWorkBase* CSkribWorkBase::CreateWorkThread(int driverType)
{
    switch (driverType) {
    case DRIVER_ZIW:
        return new CSkribWorkZIW;
    case DRIVER_KA:
        return new CSkribWorkKA;
    case DRIVER_KAD:
    case DRIVER_KAPD1:
    case DRIVER_KAPD2:
        return new CSkribWorkKAPD;
    case DRIVER_NE:
        return new CSkribWorkNE;
    case DRIVER_VUQG:
    case DRIVER_VUQDG:
        return new CSkribWorkVUQ;
    case DRIVER_MO:
    case DRIVER_MOG:
        return new CSkribWorkMO;
    case DRIVER_MOD:
    case DRIVER_MODG:
        return new CSkribWorkMOD;
    case DRIVER_VUG:
        return new CSkribWorkVU;
    default:
        return nullptr;
    }
}

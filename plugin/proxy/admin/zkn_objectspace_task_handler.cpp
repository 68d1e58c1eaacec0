// The base of the object-space handlers: named, and registered with the
// manager for the life of the object.
#include "zkn/admin/zkn_objectspace_task_manager.h"

ZKNObjectspaceTaskHandler::ZKNObjectspaceTaskHandler() = default;

ZKNObjectspaceTaskHandler::ZKNObjectspaceTaskHandler(const ZKNStringRef& name) {
    m_name.set(name.getData(), name.getLen());
    internalInit();
}

ZKNObjectspaceTaskHandler::ZKNObjectspaceTaskHandler(const ZKNString& name) {
    m_name.set(name.getData(), name.getLen());
    internalInit();
}

ZKNObjectspaceTaskHandler::~ZKNObjectspaceTaskHandler() { ZKNObjectspaceTaskManager::removeHandler(this); }

unsigned long ZKNObjectspaceTaskHandler::init() { return 0; }

unsigned long ZKNObjectspaceTaskHandler::internalInit() { return ZKNObjectspaceTaskManager::addHandler(this); }

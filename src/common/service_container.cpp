#include "common/service_container.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace {

std::string readable(const char *mangled)
{
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled)
        return demangled.get();
#endif
    return mangled;
}

} // namespace

ServiceContainer::~ServiceContainer()
{
    // Later services may depend on earlier ones: release in reverse order.
    for (auto it = creationOrder_.rbegin(); it != creationOrder_.rend(); ++it)
        instances_.erase(*it);
}

void ServiceContainer::registerErased(std::type_index type, const char *name, ErasedFactory factory)
{
    if (instances_.contains(type))
        throw std::logic_error("ServiceContainer: " + readable(name)
                               + " already exists; its factory can no longer be replaced");
    factories_[type] = std::move(factory);
}

void ServiceContainer::provideErased(std::type_index type, const char *name, void *instance)
{
    if (instances_.contains(type))
        throw std::logic_error("ServiceContainer: " + readable(name) + " is already present");
    instances_[type] = std::shared_ptr<void>(instance, [](void *) {});
    creationOrder_.push_back(type);
}

void *ServiceContainer::getErased(std::type_index type, const char *name)
{
    if (auto found = instances_.find(type); found != instances_.end())
        return found->second.get();

    auto factory = factories_.find(type);
    if (factory == factories_.end())
        throw std::logic_error("ServiceContainer: no instance of " + readable(name)
                               + " was handed in and no factory is registered for it");
    if (std::find(underConstruction_.begin(), underConstruction_.end(), type)
        != underConstruction_.end())
        throw std::logic_error("ServiceContainer: " + readable(name) + " depends on itself");

    underConstruction_.push_back(type);
    std::shared_ptr<void> made;
    try {
        made = factory->second(*this);
    } catch (...) {
        underConstruction_.pop_back();
        throw;
    }
    underConstruction_.pop_back();
    if (!made)
        throw std::logic_error("ServiceContainer: the factory of " + readable(name) + " made nothing");
    void *raw = made.get();
    instances_[type] = std::move(made);
    creationOrder_.push_back(type);
    return raw;
}

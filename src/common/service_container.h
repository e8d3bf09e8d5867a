#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

// One instance per service type, created lazily at the first lookup from the
// factory registered for that type, or handed in with provide() when it must
// exist before the container does.
class ServiceContainer {
public:
    ServiceContainer() = default;
    ~ServiceContainer();
    Q_DISABLE_COPY_MOVE(ServiceContainer)

    template <typename T>
    using Factory = std::function<std::unique_ptr<T>(ServiceContainer &)>;

    // Registers how T is built. Registering twice replaces the factory as long
    // as no instance exists yet (tests swap in fakes this way).
    template <typename T>
    void registerFactory(Factory<T> factory)
    {
        registerErased(typeid(T), typeName<T>(), [f = std::move(factory)](ServiceContainer &c) {
            std::shared_ptr<T> made = f(c);
            return std::shared_ptr<void>(made, made.get());
        });
    }

    // Makes `instance` the one instance of T; the container does not own it.
    template <typename T>
    void provide(T &instance)
    {
        provideErased(typeid(T), typeName<T>(), &instance);
    }

    template <typename T>
    T &get()
    {
        return *static_cast<T *>(getErased(typeid(T), typeName<T>()));
    }

    // Whether an instance of T exists already (it is never created by asking).
    template <typename T>
    bool has() const
    {
        return instances_.contains(std::type_index(typeid(T)));
    }

private:
    using ErasedFactory = std::function<std::shared_ptr<void>(ServiceContainer &)>;

    template <typename T>
    static const char *typeName()
    {
        return typeid(T).name();
    }

    void registerErased(std::type_index type, const char *name, ErasedFactory factory);
    void provideErased(std::type_index type, const char *name, void *instance);
    void *getErased(std::type_index type, const char *name);

    std::unordered_map<std::type_index, ErasedFactory> factories_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> instances_;
    std::vector<std::type_index> creationOrder_;
    std::vector<std::type_index> underConstruction_;
};

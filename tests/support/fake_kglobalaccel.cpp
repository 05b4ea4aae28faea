/*
 * Answers kglobalaccel's D-Bus methods on the test bus. The constructor has FakeBusService start a
 * service thread that exports /kglobalaccel through Impl::serve. Every call, on that object or on
 * a component object, goes through Impl::on_method to handle, which logs it and then dispatches on
 * the method name. doRegister records an action and exports its component's object the first time
 * it is seen. setShortcut applies its flag rules in set_shortcut, and getComponent and
 * allShortcutInfos read the same tables. Those tables sit under mutex because tests read keys_of
 * from their own thread, and scripted errors and replies in FakeKGlobalAccelScript take precedence
 * over the normal answers.
 */
#include "support/fake_kglobalaccel.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "support/fake_service.h"

namespace vindara::testing {

namespace {

// Parsed once per Impl into node. /kglobalaccel is exported with the KGlobalAccel interface, and
// each component object with the Component interface.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.KGlobalAccel">
    <method name="doRegister">
      <arg type="as" name="actionId" direction="in"/>
    </method>
    <method name="setShortcut">
      <arg type="as" name="actionId" direction="in"/>
      <arg type="ai" name="keys" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="ai" direction="out"/>
    </method>
    <method name="getComponent">
      <arg type="s" name="componentUnique" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.kglobalaccel.Component">
    <method name="allShortcutInfos">
      <arg type="a(ssssssaiai)" direction="out"/>
    </method>
    <signal name="globalShortcutPressed">
      <arg type="s" name="componentUnique"/>
      <arg type="s" name="actionUnique"/>
      <arg type="x" name="timestamp"/>
    </signal>
    <signal name="globalShortcutReleased">
      <arg type="s" name="componentUnique"/>
      <arg type="s" name="actionUnique"/>
      <arg type="x" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// Replaces every byte outside A-Z, a-z and 0-9 with '_'; for example "org.vindara.Desk" gives
// "/component/org_vindara_Desk". Names that differ only in such bytes, like "a-b" and "a.b", map
// to the same object.
std::string component_path_of(const std::string& component) {
    std::string name = component;
    for (char& c : name) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) c = '_';
    }
    return "/component/" + name;
}

}  // namespace

struct FakeKGlobalAccel::Impl {
    Impl(FakeKGlobalAccel& owner, FakeKGlobalAccelScript scripted)
        : service(owner), script(std::move(scripted)) {}

    FakeKGlobalAccel& service;
    FakeKGlobalAccelScript script;
    NodeInfoPtr node = parse_introspection(kIntrospection);
    // Guards what follows; the service thread writes it, tests read it.
    mutable std::mutex mutex;
    // keys are the action's current keys; default_keys change only through setShortcut with
    // IsDefault.
    struct Action {
        std::string component;
        std::string friendly;
        std::vector<std::int32_t> keys;
        std::vector<std::int32_t> default_keys;
        // Registered, with no keys from an earlier run and none set since.
        bool fresh = true;
    };
    // Keyed by action name alone, so the same action name registered under two components shares
    // one entry, and the later doRegister overwrites its component and friendly name.
    std::map<std::string, Action> actions;    // by action unique name
    // Holds the id export_object returned for each component object, and also serves as the set of
    // paths already exported.
    std::map<std::string, guint> components;  // path -> registration

    // Borrows the string at index of an "as" variant and copies it into the returned std::string.
    static std::string part(GVariant* strings, gsize index) {
        const char* text = nullptr;
        g_variant_get_child(strings, index, "&s", &text);
        return text;
    }

    // Static trampoline for GDBus: data is the Impl passed to export_object, and a missing sender
    // becomes "".
    static void on_method(GDBusConnection*, const char* sender, const char* object_path,
                          const char*, const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<Impl*>(data)->handle(sender ? sender : "", object_path, method, parameters,
                                         invocation);
    }

    void handle(const std::string& sender, const char* object_path, const std::string& method,
                GVariant* parameters, GDBusMethodInvocation* invocation) {
        // Every call is logged with its printed arguments, including calls refused below.
        FakeKGlobalAccelCall call{method, sender, object_path, {}};
        for (gsize i = 0; i < g_variant_n_children(parameters); ++i) {
            GVariantPtr child = GVariantPtr::adopt(g_variant_get_child_value(parameters, i));
            call.arguments.push_back(print_variant(child.get()));
        }
        service.log_call(call);

        if (method == "doRegister") {
            // A scripted register_error refuses every doRegister before the action id is even
            // read.
            if (script.register_error) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, script.register_error->c_str(), "scripted failure");
                return;
            }
            GVariantPtr id = GVariantPtr::adopt(g_variant_get_child_value(parameters, 0));
            // Indices 0, 1 and 3 are read below, so ids with fewer than four entries are refused.
            if (g_variant_n_children(id.get()) < 4) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.InvalidArgs", "bad action id");
                return;
            }
            const std::string component = part(id.get(), 0);
            const std::string action = part(id.get(), 1);
            const std::string friendly = part(id.get(), 3);
            {
                std::lock_guard lock(mutex);
                // operator[] creates the entry, with fresh true, on first registration.
                // Registering again keeps keys, default_keys and fresh, and only updates the
                // component and friendly name.
                Action& entry = actions[action];
                entry.component = component;
                entry.friendly = friendly;
                // Seeding from known_keys clears fresh, so a later setShortcut without
                // NoAutoloading answers with these keys.
                if (auto known = script.known_keys.find(action); known != script.known_keys.end()) {
                    entry.keys = known->second;
                    entry.fresh = false;
                }
                // Called with the lock still held, because export_component reads and writes
                // components.
                export_component(component_path_of(component));
            }
            // A null value sends an empty reply, since doRegister has no out arguments.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (method == "setShortcut") {
            GVariantPtr id = GVariantPtr::adopt(g_variant_get_child_value(parameters, 0));
            GVariantPtr keys = GVariantPtr::adopt(g_variant_get_child_value(parameters, 1));
            // An id with fewer than two entries gives the name "", which is then looked up like
            // any other name.
            const std::string action = g_variant_n_children(id.get()) > 1 ? part(id.get(), 1) : "";
            // set_error is checked before set_reply, so an action listed in both gets the error;
            // neither path touches actions.
            if (auto error = script.set_error.find(action); error != script.set_error.end()) {
                g_dbus_method_invocation_return_dbus_error(invocation, error->second.c_str(),
                                                           "scripted failure");
                return;
            }
            if (auto reply = script.set_reply.find(action); reply != script.set_reply.end()) {
                g_dbus_method_invocation_return_value(invocation,
                                                      parse_variant_text(reply->second).get());
                return;
            }
            guint32 flags = 0;
            g_variant_get_child(parameters, 2, "u", &flags);
            gsize key_count = 0;
            // keys has type ai, so it can be read as a fixed gint32 array; asked copies it before
            // the variant is released.
            const auto* codes = static_cast<const gint32*>(
                g_variant_get_fixed_array(keys.get(), &key_count, sizeof(gint32)));
            const std::vector<std::int32_t> asked(codes, codes + key_count);
            std::vector<std::int32_t> given;
            {
                std::lock_guard lock(mutex);
                auto found = actions.find(action);
                // An action never registered gets nothing.
                if (found != actions.end())
                    given = set_shortcut(action, found->second, asked, flags);
            }
            // An empty given still yields a valid empty ai. The "@ai" format consumes the floating
            // reference of list.
            GVariant* list = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, given.data(),
                                                       given.size(), sizeof(gint32));
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", list));
            return;
        }
        if (method == "getComponent") {
            const char* component = nullptr;
            g_variant_get(parameters, "(&s)", &component);
            // The path is derived from the name, so this succeeds only after doRegister has
            // exported that component's object.
            const std::string path = component_path_of(component);
            bool known = false;
            {
                std::lock_guard lock(mutex);
                known = components.count(path) > 0;
            }
            if (!known) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.kde.kglobalaccel.NoSuchComponent",
                    (std::string("The component '") + component + "' doesn't exist.").c_str());
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
            return;
        }
        // allShortcutInfos
        if (script.infos_error) {
            // Every call not matched above ends up here; by the introspection that is
            // allShortcutInfos on a component object. A scripted infos_error refuses it.
            g_dbus_method_invocation_return_dbus_error(invocation, script.infos_error->c_str(),
                                                       "scripted failure");
            return;
        }
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(ssssssaiai)"));
        {
            std::lock_guard lock(mutex);
            // Lists only the actions whose component maps to the called object's path, in
            // action-name order because actions is a std::map. The fourth to sixth strings are
            // fixed values.
            for (const auto& [action, entry] : actions) {
                if (component_path_of(entry.component) != object_path) continue;
                GVariant* keys = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, entry.keys.data(),
                                                           entry.keys.size(), sizeof(gint32));
                GVariant* defaults =
                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, entry.default_keys.data(),
                                              entry.default_keys.size(), sizeof(gint32));
                g_variant_builder_add(&list, "(ssssss@ai@ai)", action.c_str(),
                                      entry.friendly.c_str(), entry.component.c_str(), "Vindara",
                                      "default", "", keys, defaults);
            }
        }
        // Passing &list ends the builder, and its contents become the reply's single array.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ssssssaiai))", &list));
    }

    // setShortcut's flags as kglobalaccel reads them: with IsDefault only the
    // default keys change; without NoAutoloading an action that already has
    // keys keeps them and they are the answer; otherwise the keys are set,
    // each one some other action holds as 0, in its place.
    std::vector<std::int32_t> set_shortcut(const std::string& name, Action& action,
                                           const std::vector<std::int32_t>& asked, guint32 flags) {
        constexpr guint32 kNoAutoloading = 4;
        constexpr guint32 kIsDefault = 8;
        // IsDefault wins even when NoAutoloading is also set (flags 12). It leaves keys and fresh
        // untouched and answers with asked.
        if (flags & kIsDefault) {
            action.default_keys = asked;
            return asked;
        }
        // Example: a fresh action asked for [65] with flags 0 stores and answers [65]. A later
        // call with flags 0 asking [66] answers [65] unchanged, while flags 4 stores [66].
        if (!(flags & kNoAutoloading) && !action.fresh) return action.keys;
        std::vector<std::int32_t> given;
        // Example: asked [65, 77], where 77 is in held_keys, gives [65, 0], and that also becomes
        // the action's stored keys.
        for (std::int32_t key : asked) given.push_back(held_elsewhere(name, key) ? 0 : key);
        action.keys = given;
        action.fresh = false;
        return given;
    }

    bool held_elsewhere(const std::string& name, std::int32_t key) const {
        // 0 is never treated as held, so a 0 in the request passes through as 0.
        if (key == 0) return false;
        if (std::find(script.held_keys.begin(), script.held_keys.end(), key) !=
            script.held_keys.end())
            return true;
        // Compares only the current keys of every other registered action, whatever its component;
        // default_keys are ignored. The caller holds mutex.
        for (const auto& [other, entry] : actions)
            if (other != name &&
                std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end())
                return true;
        return false;
    }

    void export_component(const std::string& path) {
        // Each path is exported once; later registrations in the same component reuse that object.
        if (components.count(path)) return;
        // Static, so the vtable outlives every registration. It routes to the same on_method as
        // /kglobalaccel, and handle tells the calls apart by method name.
        static const GDBusInterfaceVTable vtable{&Impl::on_method, nullptr, nullptr, {}};
        components[path] = service.export_object(
            path, g_dbus_node_info_lookup_interface(node.get(), "org.kde.kglobalaccel.Component"),
            &vtable, this);
    }

    // Runs through start() on the service thread and returns whatever problem text export_object
    // fills in, which stays empty when it reports nothing.
    std::string serve() {
        static const GDBusInterfaceVTable vtable{&Impl::on_method, nullptr, nullptr, {}};
        std::string problem;
        service.export_object("/kglobalaccel",
                              g_dbus_node_info_lookup_interface(node.get(), "org.kde.KGlobalAccel"),
                              &vtable, this, &problem);
        return problem;
    }
};

FakeKGlobalAccel::FakeKGlobalAccel(const TestBus& bus, FakeKGlobalAccelScript script)
    : FakeBusService(bus, "org.kde.kglobalaccel"),
      impl_(std::make_unique<Impl>(*this, std::move(script))) {
    // impl_ is initialised before the body runs, so the lambda finds it set.
    start("fake-kglobalacc", [this] { return impl_->serve(); });
}

FakeKGlobalAccel::~FakeKGlobalAccel() {
    // stop() runs in the destructor body, before impl_ is destroyed along with the other members.
    stop();
}

std::vector<std::int32_t> FakeKGlobalAccel::keys_of(const std::string& action) const {
    // Locked because the service thread writes actions; an unknown action gives an empty vector.
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->actions.find(action);
    return found == impl_->actions.end() ? std::vector<std::int32_t>{} : found->second.keys;
}

// Sends the pressed signal and then the released signal, both with the fixed timestamp 42.
void FakeKGlobalAccel::press(const std::string& component_path, const std::string& component,
                             const std::string& action) {
    // A tap, as kglobalaccel reports one: pressed, then released.
    for (const char* member : {"globalShortcutPressed", "globalShortcutReleased"})
        emit_signal("", component_path, "org.kde.kglobalaccel.Component", member,
                    g_variant_new("(ssx)", component.c_str(), action.c_str(), gint64{42}));
}

void FakeKGlobalAccel::spoof_press(const std::string& destination,
                                   const std::string& component_path, const std::string& component,
                                   const std::string& action) {
    // Sends only the pressed signal, through spoof_signal, with the same fixed timestamp.
    spoof_signal(destination, component_path, "org.kde.kglobalaccel.Component",
                 "globalShortcutPressed",
                 g_variant_new("(ssx)", component.c_str(), action.c_str(), gint64{42}));
}

}  // namespace vindara::testing

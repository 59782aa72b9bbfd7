// The gamepad seam on SDL2's game-controller API.
#include "platform/gamepads.h"

#include "texts/texts.h"

#include <algorithm>
#include <map>
#include <utility>

#define SDL_MAIN_HANDLED
#include <SDL.h>

namespace quarn::platform {
namespace {

// Reads game controllers through SDL2 and hands them out as PadReading snapshots. Opening starts
// SDL and returns an SdlGamepads, whose destructor shuts SDL down again. An update drains events,
// drops detached controllers and opens new ones; a read then only copies state from the open list,
// so a controller plugged in since the last update is not in it. Test builds add virtual
// controllers that pass through the same list. The table below is indexed by PadButton and must
// keep that enum's order.
constexpr std::array<SDL_GameControllerButton, k_pad_button_count> k_sdl_buttons = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};

// Raw values run from -32768 to 32767, so the division puts the lowest slightly below -1 and the
// clamp brings it back. SDL counts down as positive on the Y axes, which flip reverses: a raw
// 16384 becomes about -0.5.
float stick(SDL_GameController* pad, SDL_GameControllerAxis axis, bool flip) {
    float value = static_cast<float>(SDL_GameControllerGetAxis(pad, axis)) / 32767.0f;
    if (flip) value = -value;
    return std::clamp(value, -1.0f, 1.0f);
}

// SDL gives a trigger as 0 (released) to 32767 (fully pressed), so unlike a stick it has no
// negative half.
float trigger(SDL_GameController* pad, SDL_GameControllerAxis axis) {
    return std::clamp(static_cast<float>(SDL_GameControllerGetAxis(pad, axis)) / 32767.0f, 0.0f, 1.0f);
}

// SDL2 reports charge in buckets and knows nothing of charging; each bucket is given as its upper bound.
PadPower power_of(SDL_Joystick* joystick) {
    switch (SDL_JoystickCurrentPowerLevel(joystick)) {
    case SDL_JOYSTICK_POWER_WIRED: return {PadPower::Kind::Wired, 0};
    case SDL_JOYSTICK_POWER_EMPTY: return {PadPower::Kind::Discharging, 5};
    case SDL_JOYSTICK_POWER_LOW: return {PadPower::Kind::Discharging, 20};
    case SDL_JOYSTICK_POWER_MEDIUM: return {PadPower::Kind::Discharging, 70};
    case SDL_JOYSTICK_POWER_FULL: return {PadPower::Kind::Discharging, 100};
    // An unknown level ends up here and gives Kind::Unknown with 0 percent.
    default: return {};
    }
}

class SdlGamepads final : public GamepadDevices {
public:
    ~SdlGamepads() override {
        // Controllers are closed while SDL is still running. SDL_Quit then ends SDL for the whole
        // process, so two of these objects must not overlap in time.
        for (auto& pad : m_open) SDL_GameControllerClose(pad.controller);
        SDL_Quit();
    }

    void update() override {
        SDL_Event event;
        // The events themselves are not needed: polling makes SDL take in device changes and
        // refresh the state that read fetches, and emptying the queue keeps it from filling up.
        while (SDL_PollEvent(&event)) {}
        // The predicate also closes the controller, so each one is closed exactly once, just
        // before its entry goes. A pad that is plugged in again gets a new id and joins at the end
        // of the list.
        std::erase_if(m_open, [](const OpenPad& pad) {
            if (SDL_GameControllerGetAttached(pad.controller)) return false;
            SDL_GameControllerClose(pad.controller);
            return true;
        });
        open_new();
    }

    std::vector<PadReading> read() override {
        std::vector<PadReading> out;
        out.reserve(m_open.size());
        for (const auto& pad : m_open) {
            PadReading r;
            r.id = static_cast<std::uint64_t>(pad.id);
            const char* name = SDL_GameControllerName(pad.controller);
            // SDL returns null when it has no name, and a string must not be built from null.
            r.name = name ? name : "";
            r.power = power_of(SDL_GameControllerGetJoystick(pad.controller));
#ifdef QUARN_TESTING
            // A power state set by a test wins over what SDL reports.
            if (auto it = m_power.find(pad.id); it != m_power.end()) r.power = it->second;
#endif
            for (std::size_t i = 0; i < k_pad_button_count; ++i)
                r.buttons[i] = SDL_GameControllerGetButton(pad.controller, k_sdl_buttons[i]) != 0;
            r.sticks = {stick(pad.controller, SDL_CONTROLLER_AXIS_LEFTX, false),
                        stick(pad.controller, SDL_CONTROLLER_AXIS_LEFTY, true),
                        stick(pad.controller, SDL_CONTROLLER_AXIS_RIGHTX, false),
                        stick(pad.controller, SDL_CONTROLLER_AXIS_RIGHTY, true)};
            r.triggers = {trigger(pad.controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT),
                          trigger(pad.controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)};
            out.push_back(std::move(r));
        }
        return out;
    }

#ifdef QUARN_TESTING
    // Affects only devices not yet judged by open_new: controllers already open stay open, and
    // those passed over stay so after this is switched off again.
    void set_virtual_only(bool only) override { m_virtual_only = only; }

    Result<VirtualPad> attach_virtual(const std::string& name, std::uint16_t vendor, std::uint16_t product) override {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = static_cast<Uint16>(k_pad_button_count);
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name.c_str();
        int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) return fail(std::string("Could not attach a virtual controller: ") + SDL_GetError());
        // The index is only a position in SDL's current device list and can shift, so the lasting
        // instance id is fetched at once.
        SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        char guid[64];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
        // The axis setter finds controllers in the open list only, so the new one has to be opened
        // before its triggers are set.
        open_new();
        // Triggers start released rather than at the middle of their travel.
        TRY(set_virtual_axis(static_cast<std::uint64_t>(id), SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768));
        TRY(set_virtual_axis(static_cast<std::uint64_t>(id), SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768));
        return VirtualPad{static_cast<std::uint64_t>(id), guid};
    }

    // Only the power override goes at once; the controller stays in the open list until the next
    // update finds it detached.
    Status detach_virtual(std::uint64_t id) override {
        for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
            if (static_cast<std::uint64_t>(SDL_JoystickGetDeviceInstanceID(i)) == id && SDL_JoystickIsVirtual(i)) {
                if (SDL_JoystickDetachVirtual(i) < 0) return fail(SDL_GetError());
                m_power.erase(static_cast<SDL_JoystickID>(id));
                return {};
            }
        }
        return fail("No virtual controller " + std::to_string(id) + ".");
    }

    Status set_virtual_button(std::uint64_t id, PadButton button, bool down) override {
        TRY_ASSIGN(SDL_Joystick * joystick, opened(id));
        if (SDL_JoystickSetVirtualButton(joystick, k_sdl_buttons[static_cast<std::size_t>(button)], down ? 1 : 0) < 0)
            return fail(SDL_GetError());
        return {};
    }

    Status set_virtual_axis(std::uint64_t id, int axis, int value) override {
        TRY_ASSIGN(SDL_Joystick * joystick, opened(id));
        if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return fail("No such axis.");
        // Out-of-range values are clamped rather than wrapped by the cast: 40000 becomes 32767.
        auto raw = static_cast<Sint16>(std::clamp(value, -32768, 32767));
        if (SDL_JoystickSetVirtualAxis(joystick, axis, raw) < 0) return fail(SDL_GetError());
        return {};
    }

    Status set_virtual_power(std::uint64_t id, PadPower power) override {
        // The lookup serves only to refuse an id that is not open.
        TRY(opened(id));
        m_power[static_cast<SDL_JoystickID>(id)] = power;
        return {};
    }
#endif

private:
    struct OpenPad {
        SDL_JoystickID id;
        SDL_GameController* controller;
    };

    // Instance ids grow with every connection, so opening new ones in id order keeps the list in
    // the order controllers first connected, whichever driver found them.
    void open_new() {
        std::vector<std::pair<SDL_JoystickID, int>> fresh;
        for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) {
            SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            // A negative id means SDL has no device at this index.
            if (id < 0) continue;
            if (std::any_of(m_open.begin(), m_open.end(), [&](const OpenPad& p) { return p.id == id; })) continue;
            // Asking whether a device is a controller looks its mapping up; each device is asked once.
            if (std::find(m_passed_over.begin(), m_passed_over.end(), id) != m_passed_over.end()) continue;
            bool wanted = SDL_IsGameController(i);
#ifdef QUARN_TESTING
            if (m_virtual_only && !SDL_JoystickIsVirtual(i)) wanted = false;
#endif
            if (!wanted) {
                m_passed_over.push_back(id);
                continue;
            }
            fresh.emplace_back(id, i);
        }
        // Pairs compare by id first: id 7 at index 0 and id 5 at index 1 are opened as 5, then 7.
        std::sort(fresh.begin(), fresh.end());
        for (auto [id, index] : fresh) {
            // A device that fails to open is not noted as passed over, so the next update tries it
            // again.
            if (SDL_GameController* controller = SDL_GameControllerOpen(index)) m_open.push_back({id, controller});
        }
    }

#ifdef QUARN_TESTING
    // The joystick belongs to its open controller, so the pointer must not be kept beyond the next
    // update, which may close it.
    Result<SDL_Joystick*> opened(std::uint64_t id) {
        for (auto& pad : m_open) {
            if (static_cast<std::uint64_t>(pad.id) == id) return SDL_GameControllerGetJoystick(pad.controller);
        }
        return fail("No connected controller " + std::to_string(id) + ".");
    }

    bool m_virtual_only = false;
    std::map<SDL_JoystickID, PadPower> m_power;
#endif
    std::vector<OpenPad> m_open;
    // Ids are not reused while SDL runs, so entries never need removing.
    std::vector<SDL_JoystickID> m_passed_over;  // devices that are no game controller
};

}  // namespace

Result<std::unique_ptr<GamepadDevices>> GamepadDevices::open() {
    // The launcher handles termination signals itself; SDL must not take them over.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // There is no SDL window whose focus could gate controller input.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // With SDL_MAIN_HANDLED the program keeps its own main, and SDL has to be told so before
    // SDL_Init.
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) < 0)
        return fail(texts::tr("Could not start the gamepad library: {error}", {{"error", SDL_GetError()}}));
    return std::unique_ptr<GamepadDevices>(std::make_unique<SdlGamepads>());
}

}  // namespace quarn::platform

// The body of the extension, shared by both wrappers: while enabled, it
// exports one D-Bus interface on the shell's own connection, so callers
// address it as the destination org.gnome.Shell and only those allowed to
// talk to the shell reach it. Two methods: the windows, topmost first, as
// (id, title) pairs; and the activation of one of them by id. The caller
// does all matching; nothing is kept from one call to the next.

const kInterfaceXml = `
<node>
  <interface name="dev.quellmar.Windows">
    <method name="ListWindows">
      <arg type="a(ts)" direction="out" name="windows"/>
    </method>
    <method name="ActivateWindow">
      <arg type="t" direction="in" name="id"/>
      <arg type="b" direction="out" name="existed"/>
    </method>
  </interface>
</node>`;

const kObjectPath = '/dev/quellmar/Windows';

// The window types a user would call windows: frames of applications and
// their dialogs, not menus, tooltips, docks or the shell's own surfaces.
const kListedTypes = [
    Meta.WindowType.NORMAL,
    Meta.WindowType.DIALOG,
    Meta.WindowType.MODAL_DIALOG,
];

// The exported object while the extension is enabled, null otherwise.
let gExported = null;

// Whether the window manager has taken `window` into its stack. A window
// has an actor from its creation on, but mutter stacks it only once it can
// be shown (a Wayland toplevel once it has a buffer), and gives it its
// layer then: until that, its layer is LAST, no real layer. Such a window
// has no place in the stacking order, and raising it trips an assertion of
// mutter's. Minimised windows and those on other workspaces stay stacked.
function IsStacked(window) {
    return window.get_layer() !== Meta.StackLayer.LAST;
}

// The listed windows, topmost first, on every workspace, minimised ones
// included, those not stacked yet left out. The stacking comes from the
// window manager itself: the order of the window actors follows it only
// once the shell next draws.
function CollectWindows() {
    const windows = [];
    for (const actor of global.get_window_actors()) {
        const window = actor.meta_window;
        if (window && !window.is_override_redirect() &&
            kListedTypes.includes(window.get_window_type()) && IsStacked(window))
            windows.push(window);
    }
    return global.display.sort_windows_by_stacking(windows).reverse();
}

function ListWindows() {
    return CollectWindows().map(window => [window.get_id(), window.get_title() || '']);
}

// Activates the window with `id` as the shell itself does: it is restored
// when minimised, its workspace becomes the current one and the overview
// closes. False when no listed window has that id any more.
function ActivateWindow(id) {
    const window = CollectWindows().find(candidate => candidate.get_id() === id);
    if (!window)
        return false;
    Main.activateWindow(window);
    return true;
}

function StartExporting() {
    gExported = Gio.DBusExportedObject.wrapJSObject(kInterfaceXml,
        {ListWindows, ActivateWindow});
    gExported.export(Gio.DBus.session, kObjectPath);
}

function StopExporting() {
    if (gExported) {
        gExported.unexport();
        gExported = null;
    }
}

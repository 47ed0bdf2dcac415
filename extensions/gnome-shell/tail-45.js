
export default class QuellmarWindowsExtension extends Extension {
    enable() {
        StartExporting();
    }

    disable() {
        StopExporting();
    }
}

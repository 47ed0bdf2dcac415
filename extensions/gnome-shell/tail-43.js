
function init() {
    return {
        enable() {
            StartExporting();
        },
        disable() {
            StopExporting();
        },
    };
}

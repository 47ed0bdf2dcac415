// Checks that the two forms of the extension parse:
//   gjs -m check-syntax.js SCRIPT_43 MODULE_45
// The script is compiled without being run; the module is imported, which
// parses it whole before any of its imports is resolved, and outside the
// shell its first import of the shell's own modules then fails.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import System from 'system';

const [scriptPath, modulePath] = ARGV;
let failed = false;

function ReadText(path) {
    const [, bytes] = GLib.file_get_contents(path);
    return new TextDecoder().decode(bytes);
}

try {
    // eslint-disable-next-line no-new-func
    new Function(ReadText(scriptPath));
    print(`parses as a script: ${scriptPath}`);
} catch (error) {
    printerr(`${scriptPath}: ${error}`);
    failed = true;
}

try {
    await import(Gio.File.new_for_path(modulePath).get_uri());
    printerr(`${modulePath}: imported outside the shell, which it should not be`);
    failed = true;
} catch (error) {
    if (error instanceof SyntaxError) {
        printerr(`${modulePath}: ${error}`);
        failed = true;
    } else if (!String(error).includes('resource:///org/gnome/shell/')) {
        printerr(`${modulePath}: unexpected failure: ${error}`);
        failed = true;
    } else {
        print(`parses as a module: ${modulePath}`);
    }
}

System.exit(failed ? 1 : 0);

// The probe library's own code: nothing. It exists to carry the whole spatial
// library into a shared object, as the plug-in does.

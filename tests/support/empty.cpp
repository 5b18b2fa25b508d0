// Placeholder translation unit for object libraries that have no sources yet.

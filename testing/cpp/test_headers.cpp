// The precompiled test headers are made along with this empty file.

// enums

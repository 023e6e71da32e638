// Segmentation and checksums before the lanyx encapsulation, and the list
// stage's encapsulation and fragmentation.

#!/bin/sh
echo 'this file should only be written where the user chose'
